import { useEffect } from "react";
import { MOBILE_BREAKPOINT } from "../store/shellSlice";
import { useAppStore } from "../store/useAppStore";

/** Every window resize chooses the layout: narrow below the breakpoint, wide from it on. */
export function useLayoutBreakpoint() {
  useEffect(() => {
    const onResize = () => useAppStore.getState().setIsMobile(window.innerWidth < MOBILE_BREAKPOINT);
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
}
