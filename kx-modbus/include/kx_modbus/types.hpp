#pragma once

// The library's data model in one include: enumerations, argument records, the value codec,
// result records, the library error, and their JSON readers and writers.
#include "kx_modbus/codec.hpp"
#include "kx_modbus/config.hpp"
#include "kx_modbus/data_type.hpp"
#include "kx_modbus/error.hpp"
#include "kx_modbus/json_read.hpp"
#include "kx_modbus/json_write.hpp"
#include "kx_modbus/records.hpp"
