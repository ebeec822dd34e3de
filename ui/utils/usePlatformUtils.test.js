import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { extractDataUrlFromText, isMacOS, isSafari } from './usePlatformUtils.js'
import { captureConsole } from '../test/console.js'

const SAFARI_MAC =
  'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 Safari/605.1.15'
const CHROME_MAC =
  'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 Safari/537.36'
const SAFARI_IPAD =
  'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Mobile/15E148 Safari/604.1'
const ANDROID_STOCK =
  'Mozilla/5.0 (Linux; U; Android 4.0.3; en-us) AppleWebKit/534.30 (KHTML, like Gecko) Version/4.0 Mobile Safari/534.30'
const FIREFOX_MAC = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14.4; rv:125.0) Gecko/20100101 Firefox/125.0'
const WEBKITGTK =
  'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15'
const EDGE_WIN =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 Safari/537.36 Edg/124.0.0.0'
const CRIOS = 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) CriOS/124.0 Mobile/15E148 Safari/604.1'

afterEach(() => vi.unstubAllGlobals())

describe('platform and browser', () => {
  it.each([
    // name, platform, userAgent, maxTouchPoints, macOS, Safari
    ['Safari on a Mac', 'MacIntel', SAFARI_MAC, 0, true, true],
    ['Chrome on a Mac', 'MacIntel', CHROME_MAC, 0, true, false],
    ['Firefox on a Mac', 'MacIntel', FIREFOX_MAC, 0, true, false],
    ['a Mac platform whatever the agent says', 'macintel', WEBKITGTK, 0, true, true],
    ['an iPad that reports a desktop Mac agent and touch', 'iPad', SAFARI_IPAD, 5, true, true],
    ['a Mac agent without touch on another platform', 'Linux x86_64', SAFARI_MAC, 0, false, true],
    ['the Linux WebKitGTK shell', 'Linux x86_64', WEBKITGTK, 0, false, true],
    ['stock Android browser', 'Linux armv7l', ANDROID_STOCK, 5, false, false],
    ['Edge on Windows', 'Win32', EDGE_WIN, 0, false, false],
    ['Chrome on iPhone, which names neither Chrome nor Android', 'iPhone', CRIOS, 5, true, true],
    ['an agent without Safari', 'Win32', 'curl/8.5.0', 0, false, false],
    ['a navigator without fields', undefined, undefined, undefined, false, false],
  ])('%s', (_, platform, userAgent, maxTouchPoints, mac, safari) => {
    vi.stubGlobal('navigator', { platform, userAgent, maxTouchPoints })
    expect([isMacOS(), isSafari()]).toEqual([mac, safari])
  })

  it('answers false without a navigator at all', () => {
    vi.stubGlobal('navigator', undefined)
    expect([isMacOS(), isSafari()]).toEqual([false, false])
  })
})

describe('extractDataUrlFromText', () => {
  let log
  beforeEach(() => {
    log = captureConsole()
  })

  const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=='

  it.each([
    // name, input, result, console line
    ['an image answer', `Generated Image:\ndata:image/png;base64,${PNG}`, `data:image/png;base64,${PNG}`, 'Found data URL'],
    ['a JPEG data URL as found', 'x data:image/jpeg;base64,/9j/4AAQ+/= y', 'data:image/jpeg;base64,/9j/4AAQ+/=', 'Found data URL'],
    ['a data URL ends at a line break', 'data:image/png;base64,AAAA\nBBBB', 'data:image/png;base64,AAAA', 'Found data URL'],
    ['a data URL ends after its padding', `data:image/png;base64,${PNG}more text`, `data:image/png;base64,${PNG}`, 'Found data URL'],
    ['no more than two padding characters', 'data:image/png;base64,YQ===', 'data:image/png;base64,YQ==', 'Found data URL'],
    ['"-" and "_" are not in the alphabet', 'data:image/png;base64,ab-cd_ef', 'data:image/png;base64,ab', 'Found data URL'],
    ['the first of two data URLs', 'data:image/gif;base64,R0lG and data:image/png;base64,iVBO', 'data:image/gif;base64,R0lG', 'Found data URL'],
    ['a media type with a blank is no data URL', 'data:image/p ng;base64,AAAA', 'data:image/png;base64,AAAA', 'Found base64'],
    // The media type stops at ",": the next data URL is the one found.
    ['a media type cannot run over a comma', 'data:image/a,b data:image/png;base64,QUJD', 'data:image/png;base64,QUJD', 'Found data URL'],
    ['bare Base64 after "base64,"', 'here: base64,QUJD== done', 'data:image/png;base64,QUJD==', 'Found base64'],
    ['bare Base64 also ends after its padding', 'base64,QUJD==QUJD', 'data:image/png;base64,QUJD==', 'Found base64'],
    ['"base64," followed by nothing usable', 'base64, QUJD', null, 'No image data'],
    ['a text without image data', 'just words', null, 'No image data'],
  ])('%s', (_, input, result, line) => {
    expect(extractDataUrlFromText(input)).toBe(result)
    expect(log.texts()).toEqual([expect.stringContaining(`[fileUtils] ${line}`)])
  })

  it.each([[''], [null], [undefined], [42], [{ response: 'base64,QUJD' }]])('answers null for %j without a line', (value) => {
    expect(extractDataUrlFromText(value)).toBeNull()
    expect(log.lines).toEqual([])
  })

  it('prints the three lines exactly', () => {
    extractDataUrlFromText('data:image/png;base64,QQ')
    extractDataUrlFromText('base64,QQ')
    extractDataUrlFromText('none')
    expect(log.texts()).toEqual([
      '[fileUtils] Found data URL in text',
      '[fileUtils] Found base64 data in text',
      '[fileUtils] No image data found in text',
    ])
  })
})
