export const x = "\u2028";
