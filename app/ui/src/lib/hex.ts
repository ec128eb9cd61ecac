/** Upper-case hexadecimal digits of a word, zero-padded: hexWord(0x1a2b) is "1A2B", hexWord(3, 2) is "03". */
export const hexWord = (value: number, digits = 4): string => value.toString(16).toUpperCase().padStart(digits, "0");
