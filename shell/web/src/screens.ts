export type Screens = 'welcome' | 'main' | 'login' | 'loading' | 'deleteAccount' | 'noAccountSelected'
