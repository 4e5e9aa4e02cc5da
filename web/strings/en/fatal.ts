export const fatal = {
  title: "Cannot open this machine's data",
  code: "Error code: {{code}}",
  doNot: "Do not delete the data folder and do not reinstall — sales not yet synced may still be on this machine.",
  contact: "Take a screenshot of this screen and contact Quillmere for help.",
  reasons: {
    DB_KEY_MISSING:
      "The sales data is still on this machine, but the key that opens it is no longer in the system keyring. The app refuses to create a new key so that no data is lost.",
    DB_KEY_REJECTED:
      "The key stored in the system keyring does not open this data file (a different user account, or the file was changed).",
    DB_KEY_STORE: "The system would not let the app read the key store (the system keyring).",
    DB_NOT_ENCRYPTED: "This build of the software was made without data encryption and is not allowed to run.",
    DB_PATH: "The machine's data folder could not be created or read.",
    DB_UNAVAILABLE: "The machine's data has not been opened.",
    other: "The machine's database could not be opened.",
    DB_TOO_NEW:
      "The data on this machine was made by a newer version of Quillmere POS than the one running. Update the software to the latest version; do not edit or delete the data.",
    BACKUP_FAILED:
      "A safety backup could not be made before upgrading the data (the disk may be full), so nothing was upgraded. The old data is intact. Free some disk space and open the app again.",
    MIGRATION_CONFLICT:
      "Another Quillmere POS window is upgrading the data at the same time. Close all Quillmere POS windows and open just one.",
    MIGRATION_FAILED:
      "The data upgrade did not succeed and was rolled back — the old data is intact. Tell Quillmere the error code below; you may be able to use the previous version meanwhile.",
    MIGRATION_LOST_OUTBOX:
      "The data upgrade was stopped because it would have lost sales that are not synced yet. The old data is intact. Tell Quillmere the error code below.",
    MIGRATION_FORBIDDEN:
      "This software's data upgrade is unsafe and was refused. The old data is intact. Tell Quillmere the error code below.",
    MIGRATION_LIST:
      "This software's list of data upgrades is faulty and was not run. The old data is intact. Tell Quillmere the error code below.",
  },
};
