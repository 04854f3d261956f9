// The header of an HTML e-mail window: subject, sender and time as text only, the switch
// for remote content and the window's menu; its colours come from the active theme.
;(() => {
  'use strict'
  const invoke = (cmd, args) => window.__avelin.invoke(cmd, args)
  const $ = (id) => document.getElementById(id)
  const dark = window.matchMedia('(prefers-color-scheme: dark)')
  let enabled = false

  const load = async () => {
    const info = await invoke('get_html_window_info', {})
    if (info.blockedByProxy) {
      $('toggle_network').disabled = true
      $('toggle_network_more_button').disabled = true
    }
    // Text nodes only: what the mail's sender wrote never becomes markup.
    $('subject').textContent = info.subject
    // a name is shown without direction controls, which would reorder it (the style sheet isolates both)
    $('sender').textContent = String(info.sender).replace(/[\u202a-\u202e\u2066-\u2069]/g, '')
    $('receive-time').textContent = info.receiveTime
    $('toggle_network_label').textContent = info.networkButtonLabelText
    enabled = info.toggleNetwork
    $('toggle_network').checked = enabled
  }

  $('toggle_network').addEventListener('click', async (event) => {
    // The box shows what the window has, never what was asked for.
    event.preventDefault()
    const wanted = !enabled
    try {
      await invoke('html_email_set_load_remote_content', { loadRemoteContent: wanted })
      enabled = wanted
    } catch (error) {
      console.warn('remote content not changed:', error)
    }
    $('toggle_network').checked = enabled
  })
  $('toggle_network_more_button').addEventListener('click', () => {
    invoke('html_email_open_menu', {}).catch((error) => console.warn('menu:', error))
  })

  window.updateTheme = async () => {
    let address = await invoke('get_current_active_theme_address', {})
    if (address === 'system') address = dark.matches ? 'av:dark' : 'av:light'
    const [, css] = await invoke('get_theme', { themeAddress: address })
    $('theme-vars').textContent = css
  }
  dark.addEventListener('change', () => {
    console.debug('system theme changed:', dark.matches ? 'dark' : 'light')
    window.updateTheme().catch((error) => console.warn('theme:', error))
  })

  window.updateTheme().catch((error) => console.warn('theme:', error))
  load().catch((error) => console.warn('window information:', error))
})()
