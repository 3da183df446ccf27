// PostCSS chain of the page stylesheet: Tailwind, then vendor prefixes.
export default {
  plugins: {
    tailwindcss: {},
    autoprefixer: {},
  },
};
