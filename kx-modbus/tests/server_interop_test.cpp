// Independent masters against our slave: libmodbus's client in process and the mbpoll command-line master as a
// process of its own, both on 127.0.0.1.
#include "kx_modbus/server.hpp"

#include "support/libmodbus_peer.hpp"
#include "support/running_slave.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cerrno>
#include <cstdio>
#include <string>

using namespace kx::modbus;
using kx::modbus::testing::LibmodbusClient;
using kx::modbus::testing::RunningSlave;

namespace {

// exit_code stays -1 when the pipe could not be opened or the process did not exit normally.
struct Run {
  int exit_code = -1;
  std::string output;  // stdout and stderr together
};

// Runs mbpoll once against 127.0.0.1:`port` with `args`; every master option is given, nothing is polled twice.
Run mbpoll(std::uint16_t port, const std::string& args) {
  // timeout 30 bounds a hung mbpoll. -1 polls once, and -0 makes register numbers zero-based, so
  // "-r 5" is address 5. 2>&1 folds error output into the captured text.
  const std::string command = "timeout 30 mbpoll -m tcp -p " + std::to_string(port) + " -1 -0 -o 5 " + args + " 2>&1";
  Run run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) run.output += buf;
  const int status = pclose(pipe);
  // A process ended by a signal gives -1, like a failed popen.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace

TEST(SlaveInterop, LibmodbusReadsAndWrites) {
  // The bank holds 100 words, so 100 is the first address past its end.
  RunningSlave slave(100);
  LibmodbusClient master(slave.port());
  modbus_set_slave(master.get(), 17);

  ASSERT_EQ(modbus_write_register(master.get(), 10, 0xBEEF), 1);
  const std::uint16_t words[] = {1, 2, 3, 65535};
  // Writes words 96..99. The read from 95 then shows word 95 still 0 ahead of them.
  ASSERT_EQ(modbus_write_registers(master.get(), 96, 4, words), 4);
  std::uint16_t read[5] = {};
  ASSERT_EQ(modbus_read_registers(master.get(), 95, 5, read), 5);
  EXPECT_EQ(std::vector<std::uint16_t>(read, read + 5), (std::vector<std::uint16_t>{0, 1, 2, 3, 65535}));
  ASSERT_EQ(modbus_read_registers(master.get(), 10, 1, read), 1);
  EXPECT_EQ(read[0], 0xBEEF);

  struct Case {
    const char* what;
    int (*call)(modbus_t*);
    int error;
  };
  // Functions 1, 2, 4, 5 and 15 get Illegal Function. Register access that reaches address 100
  // gets Illegal Data Address: a write at 100, a write of 3 words from 98, and reads from 99 of 2
  // words and from 100 of 1 word.
  const Case cases[] = {
      {"fc1",
       [](modbus_t* m) {
         std::uint8_t b[8];
         return modbus_read_bits(m, 0, 8, b);
       },
       EMBXILFUN},
      {"fc2",
       [](modbus_t* m) {
         std::uint8_t b[8];
         return modbus_read_input_bits(m, 0, 8, b);
       },
       EMBXILFUN},
      {"fc4",
       [](modbus_t* m) {
         std::uint16_t w[2];
         return modbus_read_input_registers(m, 0, 2, w);
       },
       EMBXILFUN},
      {"fc5", [](modbus_t* m) { return modbus_write_bit(m, 0, 1); }, EMBXILFUN},
      {"fc15",
       [](modbus_t* m) {
         const std::uint8_t b[3] = {1, 0, 1};
         return modbus_write_bits(m, 0, 3, b);
       },
       EMBXILFUN},
      {"fc6 at the bank's end", [](modbus_t* m) { return modbus_write_register(m, 100, 1); }, EMBXILADD},
      {"fc16 across the bank's end",
       [](modbus_t* m) {
         const std::uint16_t w[3] = {7, 7, 7};
         return modbus_write_registers(m, 98, 3, w);
       },
       EMBXILADD},
      {"fc3 across the bank's end",
       [](modbus_t* m) {
         std::uint16_t w[2];
         return modbus_read_registers(m, 99, 2, w);
       },
       EMBXILADD},
      {"fc3 at the bank's end",
       [](modbus_t* m) {
         std::uint16_t w[1];
         return modbus_read_registers(m, 100, 1, w);
       },
       EMBXILADD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // errno is cleared first so that a value left by an earlier call cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(c.call(master.get()), -1);
    EXPECT_EQ(errno, c.error);
  }
  // Rejected writes left the bank alone.
  auto bank = slave.bank().lock();
  // Words 98 and 99 keep the values from the earlier successful write, so the refused write of 7s
  // from 98 changed nothing, not even its in-range part.
  EXPECT_EQ(bank.words()[98], 3);
  EXPECT_EQ(bank.words()[99], 65535);
}

TEST(SlaveInterop, MbpollReadsAndWrites) {
  RunningSlave slave(20);

  // -t 4 addresses holding registers. One value goes out as function 6 and several as function 16,
  // as the log order below expects.
  const auto single = mbpoll(slave.port(), "-a 3 -t 4 -r 5 127.0.0.1 1234");
  EXPECT_EQ(single.exit_code, 0) << single.output;
  const auto multiple = mbpoll(slave.port(), "-a 3 -t 4 -r 7 127.0.0.1 11 22 33");
  EXPECT_EQ(multiple.exit_code, 0) << multiple.output;
  {
    auto bank = slave.bank().lock();
    EXPECT_EQ(bank.words()[5], 1234);
    EXPECT_EQ((std::vector<std::uint16_t>(bank.words().begin() + 7, bank.words().begin() + 10)),
              (std::vector<std::uint16_t>{11, 22, 33}));
    // The write goes straight into the locked bank; the lock is released at the end of this block,
    // before the next mbpoll run.
    bank.words()[12] = 4321;
  }
  const auto read = mbpoll(slave.port(), "-a 3 -t 4 -r 5 -c 8 127.0.0.1");
  EXPECT_EQ(read.exit_code, 0) << read.output;
  // The captured output shows each register as "[address]: \tvalue". Word 6 was never written, so
  // it must still read 0.
  for (const char* line : {"[5]: \t1234", "[7]: \t11", "[8]: \t22", "[9]: \t33", "[12]: \t4321", "[6]: \t0"}) {
    EXPECT_NE(read.output.find(line), std::string::npos) << line << "\n" << read.output;
  }

  // The functions 6 and 16 and the read each left their log entry, in order.
  const std::vector<std::string> expected{"Write single reg 5 = 1234", "Write 3 regs at 7..10",
                                          "Read holding regs 5..13 (8 words)"};
  // ASSERT stops at the first missing entry so the dereference below cannot fail.
  for (const auto& message : expected) {
    const auto entry = slave.next_entry();
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->message, message);
  }
}

TEST(SlaveInterop, MbpollGetsExceptionsForOtherFunctionsAndAccessPastTheBank) {
  // With 20 words, addresses 0..19 are valid, so 20 is past the end and 19 with two words crosses
  // it.
  RunningSlave slave(20);
  struct Case {
    const char* what;
    std::string args;
    const char* text;
  };
  const Case cases[] = {
      {"fc1", "-t 0 -r 0 -c 4 127.0.0.1", "Illegal function"},
      {"fc2", "-t 1 -r 0 -c 4 127.0.0.1", "Illegal function"},
      {"fc4", "-t 3 -r 0 -c 2 127.0.0.1", "Illegal function"},
      {"fc5", "-t 0 -r 0 127.0.0.1 1", "Illegal function"},
      {"fc15", "-t 0 -r 0 127.0.0.1 1 0 1", "Illegal function"},
      {"fc6 at the bank's end", "-t 4 -r 20 127.0.0.1 5", "Illegal data address"},
      {"fc16 across the bank's end", "-t 4 -r 19 127.0.0.1 5 6", "Illegal data address"},
      {"fc3 across the bank's end", "-t 4 -r 19 -c 2 127.0.0.1", "Illegal data address"},
      {"fc3 beyond the bank's end", "-t 4 -r 20 -c 1 127.0.0.1", "Illegal data address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto run = mbpoll(slave.port(), c.args);
    // Only the exception text in mbpoll's output is checked, not its exit code.
    EXPECT_NE(run.output.find(c.text), std::string::npos) << run.output;
  }
  auto bank = slave.bank().lock();
  // Word 19 is still 0, so the refused two-word write at 19 stored nothing, not even its in-range
  // first word.
  EXPECT_EQ(bank.words()[19], 0);
}
