export type * from "./backend";
export type * from "./blocks";
export type * from "./log";
export type * from "./master";
export type * from "./profiles";
export type * from "./serial";
export type * from "./trend";
export type * from "./updates";
