import { createContext } from 'react'
import type { Screens } from './screens'

export const ThemeContext = createContext(0)

export type UserFeedback = { type: 'error' | 'success'; text: string }
export type ScreenContextValue = {
  userFeedback: (message: UserFeedback | false, clickToClose?: boolean) => void
  changeScreen: (screen: Screens) => void
  screen: Screens
  smallScreenMode: boolean
}
export const ScreenContext = createContext<ScreenContextValue>({
  userFeedback: () => {},
  changeScreen: () => {},
  screen: 'loading',
  smallScreenMode: false,
})
