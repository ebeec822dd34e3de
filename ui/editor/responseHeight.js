// A guess at the drawn height of an answer's text box, for the time before it
// is first drawn (an answer out of view is not laid out, see
// nodeVisibility.js); once drawn, the box's real height is kept instead.
// Long answers, the ones worth not laying out, fill the box to its cap, so
// the guess is exact for them. The figures follow PromptNodeResponse's styles.
export const RESPONSE_MAX_HEIGHT = 500
const LINE_HEIGHT = 21.6 // 0.9rem at 1.5
const CHARS_PER_LINE = 100 // about 740 px of text at 0.9rem

export function responseHeightGuess(text) {
  if (!text) return 0
  let lines = 0
  let start = 0
  for (;;) {
    const end = text.indexOf('\n', start)
    const length = (end < 0 ? text.length : end) - start
    lines += Math.max(1, Math.ceil(length / CHARS_PER_LINE))
    if (end < 0 || lines * LINE_HEIGHT >= RESPONSE_MAX_HEIGHT) break
    start = end + 1
  }
  return Math.min(RESPONSE_MAX_HEIGHT, Math.round(lines * LINE_HEIGHT))
}

// The height a prompt node's body is given before it is first built (see
// nodeVisibility.js), from the drawn heights of its parts; the answer's text
// box by the guess above.
const PROMPT_BODY_HEIGHT = 299
const RESPONSE_CHROME_HEIGHT = 73

export function pendingPromptBodyHeight(response) {
  if (!response) return PROMPT_BODY_HEIGHT
  return PROMPT_BODY_HEIGHT + RESPONSE_CHROME_HEIGHT + responseHeightGuess(response)
}
