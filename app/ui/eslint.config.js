// The front end's lint, run by `npm test`: ESLint's and typescript-eslint's recommended rules, and the
// React hooks rules (the rules of hooks, exhaustive effect dependencies, no refs read or written while
// rendering).
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

export default tseslint.config(
  { ignores: ["dist"] },
  {
    files: ["**/*.{ts,tsx}"],
    extends: [js.configs.recommended, ...tseslint.configs.recommended, reactHooks.configs.flat.recommended],
  },
);
