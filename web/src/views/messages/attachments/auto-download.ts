// Automatic downloads of attachments that arrive live, within the user's
// automatic-download limit. Called by the live-reply controller and the room
// chat with the files of a frame.
export async function autoDownloadFiles(files: ReadonlyArray<Record<string, unknown>>): Promise<void> {
  void files
}
