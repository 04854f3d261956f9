// The dialogs that several parts of the interface open, in one place. Each loads its code when
// first opened: the registry is imported by the first screen, which shows none of them.
import { lazyDialog } from '../components/lazyDialog'

export const AboutDialog = lazyDialog(() => import('./About').then(m => m.default))
export const ConnectivityDialog = lazyDialog(() => import('./ConnectivityDialog').then(m => m.default))
export const InvalidUnencryptedMailDialog = lazyDialog(() => import('./Explanations').then(m => m.InvalidUnencryptedMailDialog))
export const ProtectionEnabledDialog = lazyDialog(() => import('./Explanations').then(m => m.ProtectionEnabledDialog))
export const KeybindingCheatSheet = lazyDialog(() => import('./KeybindingCheatSheet').then(m => m.default))
export const ConfirmDeleteMessageDialog = lazyDialog(() => import('./ConfirmDeleteMessage').then(m => m.default))
export const ReactionsDialog = lazyDialog(() => import('./ReactionsDialog').then(m => m.default))
export const MessageDetail = lazyDialog(() => import('./MessageDetail').then(m => m.default))
export const ForwardMessage = lazyDialog(() => import('./ForwardMessage').then(m => m.default))
export const ViewProfile = lazyDialog(() => import('./ViewProfile').then(m => m.default))
export const EditProfileDialog = lazyDialog(() => import('./EditProfileDialog').then(m => m.default))
export const UnblockContacts = lazyDialog(() => import('./UnblockContacts').then(m => m.default))
export const FullscreenAvatar = lazyDialog(() => import('./FullscreenAvatar').then(m => m.default))
export const SettingsDialog = lazyDialog(() => import('../settings/Settings').then(m => m.default))
export const EditPrivateTagDialog = lazyDialog(() => import('./EditPrivateTagDialog').then(m => m.default))
