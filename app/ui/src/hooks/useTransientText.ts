import { useCallback, useEffect, useRef, useState } from "react";

/**
 * A status text that clears itself: `show(text, ms)` replaces the current one and restarts the
 * clock, so a quick second action keeps its own text for its full time.
 */
export function useTransientText(): [string, (text: string, ms: number) => void] {
  const [text, setText] = useState("");
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const show = useCallback((t: string, ms: number) => {
    clearTimeout(timer.current);
    setText(t);
    timer.current = setTimeout(() => setText(""), ms);
  }, []);
  return [text, show];
}
