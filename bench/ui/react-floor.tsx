// The least a React page does to show the welcome markup: React's own code loaded and one
// render of the markup. The first-screen benchmark times it beside our page and the static
// copy, so that what our page adds can be told from what the framework alone costs.
import React from 'react'
import { createRoot } from 'react-dom/client'

const markup = JSON.parse(document.getElementById('welcome-markup')!.textContent!) as string

function Welcome() {
  return <div style={{ display: 'contents' }} dangerouslySetInnerHTML={{ __html: markup }} />
}

createRoot(document.getElementById('root')!).render(<Welcome />)
