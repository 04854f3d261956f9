/** The label of the changelog note in a device chat: the core adds a message of a label once. */
export const CHANGELOG_LABEL = 'changelog-version-2.3.0'
