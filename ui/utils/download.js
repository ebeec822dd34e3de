// Starts a real download of `text` through the web view: a link to a blob URL
// with a download name, clicked once. The shell's download handler stores it.
export function downloadText(text, fileName, type) {
  const url = URL.createObjectURL(new Blob([text], { type }))
  const link = document.createElement('a')
  link.href = url
  link.download = fileName
  document.body.appendChild(link)
  try {
    link.click()
  } finally {
    link.remove()
    URL.revokeObjectURL(url)
  }
}
