// What the user is told when OpenAI refuses gpt-image-1 for an organisation
// that is not verified yet, and where they verify it.
export const ORGANIZATION_SETTINGS_URL = 'https://platform.openai.com/settings/organization/general'

export const VERIFICATION_TEXT =
  'OpenAI Account Verification Required: To use the gpt-image-1 model, you need to verify your OpenAI organization. ' +
  `Please go to ${ORGANIZATION_SETTINGS_URL} and click 'Verify Organization'. ` +
  'After verification, it may take up to 15 minutes for access to be granted.'

// The editor defines the window function; elsewhere nothing opens.
export function showVerificationDialog() {
  if (typeof window !== 'undefined' && typeof window.showOpenAIVerificationError === 'function') {
    window.showOpenAIVerificationError()
  }
}
