import { describe, expect, it } from "vitest";
import { chooseTextFile } from "./chooseFile";

const theInput = () => document.querySelector<HTMLInputElement>('input[type="file"]')!;

function choose(file: File | null) {
  const input = theInput();
  Object.defineProperty(input, "files", { value: file ? [file] : [], configurable: true });
  input.dispatchEvent(new Event("change"));
}

describe("chooseTextFile", () => {
  it("answers the chosen file's text, also when the file comes after the chooser reported its close", async () => {
    const first = chooseTextFile(".csv");
    expect(theInput().accept).toBe(".csv");
    choose(new File(["a,b\r\n1,2"], "x.csv"));
    await expect(first).resolves.toBe("a,b\r\n1,2");
    const second = chooseTextFile(".csv");
    theInput().dispatchEvent(new Event("cancel"));
    choose(new File(["late"], "z.csv"));
    await expect(second).resolves.toBe("late");
  });

  it("answers null when the chosen file cannot be read", async () => {
    const request = chooseTextFile(".csv");
    const broken = new File(["x"], "broken.csv");
    broken.text = () => Promise.reject(new Error("gone"));
    choose(broken);
    await expect(request).resolves.toBe(null);
  });

  it("answers an earlier open request with null and the new one with the file", async () => {
    const first = chooseTextFile(".csv");
    const second = chooseTextFile(".csv");
    choose(new File(["text"], "y.csv"));
    await expect(first).resolves.toBe(null);
    await expect(second).resolves.toBe("text");
    expect(document.querySelectorAll('input[type="file"]')).toHaveLength(1);
  });

  it("ignores a change that no request asked for", async () => {
    const request = chooseTextFile(".csv");
    choose(new File(["one"], "a.csv"));
    await request;
    choose(new File(["two"], "b.csv"));
    const next = chooseTextFile(".csv");
    choose(new File(["three"], "c.csv"));
    await expect(next).resolves.toBe("three");
  });
});
