// Page start: plug-in set-up first, then one mount whatever happened.
import { desktopPluginInit } from './desktopPlugins.js'

export async function startApp(app, { selector = '#app', pluginInit = desktopPluginInit } = {}) {
  window.__DESKTOP_INITIALIZED__ = false
  let mounted = false
  try {
    console.log('Initializing desktop plugins...')
    const ok = await pluginInit()
    window.__DESKTOP_INITIALIZED__ = ok
    console.log(
      ok
        ? 'Desktop plugin initialization successful'
        : 'Desktop plugin initialization failed or not applicable',
    )
    mounted = true
    app.mount(selector)
    console.log('Vue app mounted successfully')
  } catch (err) {
    console.error('Error during initialization:', err)
    // A mount that itself threw must not be tried twice.
    if (!mounted) {
      app.mount(selector)
      console.log('Vue app mounted after initialization error')
    }
  }
  return app
}
