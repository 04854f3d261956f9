// The dialogs that several parts of the interface open, in one place. Each loads its code when
// first opened: the registry is imported by the first screen, which shows none of them.
import { lazyDialog } from '../lazyDialog'

export const AboutDialog = lazyDialog(() => import('../../dialogs/About').then(m => m.default))
export const ConnectivityDialog = lazyDialog(() => import('../../dialogs/ConnectivityDialog').then(m => m.default))
export const InvalidUnencryptedMailDialog = lazyDialog(() => import('../../dialogs/Explanations').then(m => m.InvalidUnencryptedMailDialog))
export const ProtectionEnabledDialog = lazyDialog(() => import('../../dialogs/Explanations').then(m => m.ProtectionEnabledDialog))
export const KeybindingCheatSheet = lazyDialog(() => import('../../dialogs/KeybindingCheatSheet').then(m => m.default))
export const ConfirmDeleteMessageDialog = lazyDialog(() => import('../../dialogs/ConfirmDeleteMessage').then(m => m.default))
export const ReactionsDialog = lazyDialog(() => import('../../dialogs/ReactionsDialog').then(m => m.default))
export const MessageDetail = lazyDialog(() => import('../../dialogs/MessageDetail').then(m => m.default))
export const ForwardMessage = lazyDialog(() => import('../../dialogs/ForwardMessage').then(m => m.default))
export const ViewProfile = lazyDialog(() => import('../../dialogs/ViewProfile').then(m => m.default))
export const EditProfileDialog = lazyDialog(() => import('../../dialogs/EditProfileDialog').then(m => m.default))
export const UnblockContacts = lazyDialog(() => import('../../dialogs/UnblockContacts').then(m => m.default))
export const FullscreenAvatar = lazyDialog(() => import('../../dialogs/FullscreenAvatar').then(m => m.default))
export const SettingsDialog = lazyDialog(() => import('../../settings/Settings').then(m => m.default))
export const EditPrivateTagDialog = lazyDialog(() => import('../../dialogs/EditPrivateTagDialog').then(m => m.default))
