// The avatar is shared with the account list and the profile header.
export { Avatar } from '../components/shared'
export { Timestamp } from './Timestamp'
export { formatRelativeTime } from './relativeTime'
export { unknownErrorToString } from './errors'
