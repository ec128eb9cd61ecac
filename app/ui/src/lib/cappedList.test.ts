import { describe, expect, it } from "vitest";
import { appendCapped } from "./cappedList";

const range = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => from + i);

describe("appendCapped", () => {
  it.each([
    ["below the limit", range(0, 2), [2], 4, range(0, 3)],
    ["reaching the limit", range(0, 3), [3], 4, range(0, 4)],
    ["one past the limit drops the oldest", range(0, 4), [4], 4, range(1, 5)],
    ["a batch crossing the limit", range(0, 3), range(3, 6), 4, range(2, 6)],
    ["a batch longer than the limit keeps its newest", range(0, 3), range(3, 13), 4, range(9, 13)],
    ["nothing added", range(0, 3), [], 4, range(0, 3)],
  ])("%s", (_, list, added, limit, expected) => {
    expect(appendCapped(list, added, limit)).toEqual(expected);
  });

  it("never changes the list it was given", () => {
    const list = Object.freeze(range(0, 4));
    appendCapped(list, [4, 5], 4);
    expect(list).toEqual(range(0, 4));
  });
});
