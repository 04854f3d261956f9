// Where a code was scanned, which decides what it may do there: a module of its own, as the
// welcome screen names one without needing the processing of what was scanned.
export enum ScanContext {
  DEFAULT = 'DEFAULT',
  OTHER_SERVER = 'OTHER_SERVER',
  TRANSFER_BACKUP = 'TRANSFER_BACKUP',
}
