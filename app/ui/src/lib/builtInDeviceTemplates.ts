import type { SimDeviceProfile, SimRegisterDef } from "../types/backend";

/** A drifting quantity: two registers holding a single-precision float. */
function value(name: string, unit: string, description: string, initial: number, min: number, max: number, drift: number): SimRegisterDef {
  return { name, unit, description, initial, min, max, drift, isCounter: false, counterRate: 0 };
}

/**
 * An ever-growing counter: four registers holding an unsigned 64-bit integer. The rate is added once
 * per tick; it is written as the hourly amount divided by 3600, as the device's data sheet gives it.
 */
function counter(name: string, unit: string, description: string, initial: number, min: number, max: number, counterRate: number): SimRegisterDef {
  return { name, unit, description, initial, min, max, drift: 0, isCounter: true, counterRate };
}

/** The six built-in device templates, in menu order; each modelled on a real instrument's register map. */
export const builtInDeviceTemplates: readonly SimDeviceProfile[] = [
  {
    id: "pm5560",
    manufacturer: "Schneider Electric",
    model: "PM5560",
    description: "PM5560 3-Phase Power Quality Meter (0.2S, CT/VT)",
    baseAddress: 2999,
    registers: [
      value("Voltage_L1N", "V", "L1-N voltage", 230.2, 0, 347, 0.3),
      value("Voltage_L2N", "V", "L2-N voltage", 229.8, 0, 347, 0.3),
      value("Voltage_L3N", "V", "L3-N voltage", 230.5, 0, 347, 0.3),
      value("Current_L1", "A", "L1 current (via CT)", 142.5, 0, 6000, 1),
      value("Current_L2", "A", "L2 current (via CT)", 138.7, 0, 6000, 1),
      value("Current_L3", "A", "L3 current (via CT)", 145.3, 0, 6000, 1),
      value("Active_Power", "W", "3-phase active power", 95000, -999999, 999999, 500),
      value("Reactive_Power", "var", "3-phase reactive power", -12000, -999999, 999999, 200),
      value("Apparent_Power", "VA", "3-phase apparent power", 98000, 0, 999999, 500),
      value("Power_Factor", "", "Overall power factor", 0.96, -1, 1, 0.003),
      value("Frequency", "Hz", "Grid frequency", 50, 45, 65, 0.002),
      value("THD_Voltage", "%", "Avg voltage THD", 1.8, 0, 50, 0.1),
      value("THD_Current", "%", "Avg current THD", 6.2, 0, 50, 0.2),
      value("Temperature", "°C", "Internal temperature", 38.5, -40, 85, 0.1),
      counter("Energy_Import", "kWh", "Cumulative active energy import", 1587329, 0, 999999999, 95 / 3600),
      counter("Energy_Export", "kWh", "Cumulative active energy export", 2451, 0, 999999999, 0.5 / 3600),
    ],
  },
  {
    id: "sma-inverter",
    manufacturer: "SMA",
    model: "STP 60-US-10",
    description: "Sunny Tripower 60TL-US 60kW String Inverter",
    baseAddress: 30769,
    registers: [
      value("DC_Voltage_A", "V", "DC input voltage string A", 580, 0, 800, 2),
      value("DC_Voltage_B", "V", "DC input voltage string B", 575, 0, 800, 2),
      value("DC_Current_A", "A", "DC input current string A", 52, 0, 110, 1.5),
      value("DC_Current_B", "A", "DC input current string B", 49, 0, 110, 1.5),
      value("DC_Power", "W", "Total DC input power", 58000, 0, 62000, 500),
      value("AC_Voltage_L1", "V", "AC output voltage L1-N", 230.5, 207, 253, 0.3),
      value("AC_Voltage_L2", "V", "AC output voltage L2-N", 229.8, 207, 253, 0.3),
      value("AC_Voltage_L3", "V", "AC output voltage L3-N", 230.2, 207, 253, 0.3),
      value("AC_Current_L1", "A", "AC output current L1", 86.5, 0, 100, 1),
      value("AC_Current_L2", "A", "AC output current L2", 84.2, 0, 100, 1),
      value("AC_Current_L3", "A", "AC output current L3", 85.8, 0, 100, 1),
      value("AC_Power", "W", "Total AC active power output", 56500, 0, 60000, 400),
      value("AC_Frequency", "Hz", "Grid frequency", 50.01, 49.8, 50.2, 0.003),
      value("Efficiency", "%", "Current conversion efficiency", 97.4, 90, 98.5, 0.1),
      value("PowerFactor", "", "AC power factor", 0.99, 0.9, 1, 0.002),
      value("Temperature", "°C", "Inverter heatsink temperature", 45.2, 10, 75, 0.3),
      value("Irradiance", "W/m²", "Plane-of-array irradiance", 856, 0, 1100, 15),
      counter("Daily_Yield", "kWh", "Energy produced today", 185, 0, 400, 56.5 / 3600),
      counter("Total_Yield", "kWh", "Lifetime energy produced", 452380, 0, 9999999, 56.5 / 3600),
      counter("Operating_Time", "h", "Total operating hours", 8920, 0, 999999, 1 / 3600),
    ],
  },
  {
    id: "eh-flowmeter",
    manufacturer: "Endress+Hauser",
    model: "Promag 10W DN50",
    description: "Electromagnetic flowmeter, DN50, 0-50 m³/h",
    baseAddress: 100,
    registers: [
      value("Flow_Rate", "m³/h", "Instantaneous volume flow rate", 12.5, 0, 50, 0.3),
      value("Flow_Velocity", "m/s", "Flow velocity in pipe", 1.77, 0, 7, 0.05),
      counter("Volume_Total", "m³", "Cumulative volume totalizer", 245891, 0, 999999999, 12.5 / 3600),
      value("Conductivity", "µS/cm", "Fluid conductivity", 520, 0, 5000, 5),
      value("Temperature", "°C", "Process fluid temperature", 15.2, -20, 60, 0.05),
      value("Pipe_Volume", "%", "Pipe fill level", 100, 0, 100, 0.2),
      value("Signal_Quality", "%", "Measurement signal quality", 98.5, 0, 100, 0.1),
    ],
  },
  {
    id: "abb-analyzer",
    manufacturer: "ABB",
    model: "AZL402",
    description: "Water Quality Analyzer (pH, ORP, Turbidity, DO, Cond, Temp)",
    baseAddress: 200,
    registers: [
      value("pH", "pH", "pH value", 7.2, 0, 14, 0.02),
      value("ORP", "mV", "Oxidation-reduction potential", 245, -2000, 2000, 2),
      value("Turbidity", "NTU", "Water turbidity", 0.45, 0, 100, 0.02),
      value("Dissolved_Oxygen", "mg/L", "Dissolved oxygen concentration", 8.2, 0, 20, 0.1),
      value("Conductivity", "µS/cm", "Electrical conductivity", 485, 0, 5000, 3),
      value("Chlorine_Free", "mg/L", "Free chlorine residual", 0.85, 0, 5, 0.02),
      value("Temperature", "°C", "Water temperature", 15.8, 0, 40, 0.02),
    ],
  },
  {
    id: "daniel-flow",
    manufacturer: "Emerson",
    model: "Daniel 1000",
    description: "Gas Flow Computer (orifice meter, AGA3/AGA8)",
    baseAddress: 3000,
    registers: [
      value("Diff_Pressure", "inH2O", "Orifice differential pressure", 85, 0, 400, 1),
      value("Static_Pressure", "psig", "Line static pressure", 745, 0, 1500, 2),
      value("Temperature", "°F", "Gas temperature", 95, -40, 200, 0.1),
      value("Flow_Rate", "MSCFH", "Instantaneous gas flow rate", 1250, 0, 5000, 20),
      counter("Volume_Today", "MSCF", "Accumulated gas volume today", 18500, 0, 120000, 1250 / 3600),
      counter("Volume_Total", "MMSCF", "Lifetime accumulated volume", 8452.3, 0, 999999, 1.25 / 3600),
      value("Gas_Gravity", "", "Specific gravity (air=1)", 0.62, 0.5, 1, 0.001),
      value("Heating_Value", "BTU/SCF", "Higher heating value", 1025, 900, 1200, 1),
      value("CH4", "mol%", "Methane fraction", 88.5, 0, 100, 0.05),
      value("CO2", "mol%", "Carbon dioxide fraction", 1.8, 0, 30, 0.02),
      value("H2S", "ppm", "Hydrogen sulfide", 12, 0, 5000, 0.5),
    ],
  },
  {
    id: "raritan-pdu",
    manufacturer: "Raritan",
    model: "PX3-5902V",
    description: "Intelligent Rack PDU, 3-phase 32A, 24 outlets",
    baseAddress: 1,
    registers: [
      value("Voltage_L1", "V", "L1-N voltage at PDU inlet", 208.5, 180, 240, 0.2),
      value("Voltage_L2", "V", "L2-N voltage at PDU inlet", 209.1, 180, 240, 0.2),
      value("Voltage_L3", "V", "L3-N voltage at PDU inlet", 208.8, 180, 240, 0.2),
      value("Current_L1", "A", "L1 branch circuit current", 18.5, 0, 32, 0.2),
      value("Current_L2", "A", "L2 branch circuit current", 17.2, 0, 32, 0.2),
      value("Current_L3", "A", "L3 branch circuit current", 19.1, 0, 32, 0.2),
      value("Active_Power", "W", "Total PDU active power", 8650, 0, 13300, 50),
      value("Power_Factor", "", "PDU overall power factor", 0.98, 0, 1, 0.005),
      counter("Energy_Total", "kWh", "Cumulative energy", 42580, 0, 999999999, 8.65 / 3600),
      value("Temperature_Inlet", "°C", "PDU inlet air temperature", 24.5, 10, 50, 0.1),
      value("Temperature_Outlet", "°C", "PDU outlet air temperature", 32.8, 10, 60, 0.1),
      value("Humidity", "%", "Rack relative humidity", 45, 10, 90, 0.5),
    ],
  },
];
