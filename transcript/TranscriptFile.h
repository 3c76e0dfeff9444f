// SPDX-License-Identifier: GPL-3.0-or-later
// The transcript file: the Save command and the writer that puts a transcript's bytes into a
// file, unchanged, without ever leaving an existing file damaged by a failed save.
//
// What the calling program must have set up: SIGPIPE ignored (each program's ProcessSetup does
// it at the top of main). A save to a FIFO or socket whose reader leaves then fails with EPIPE
// and is reported, naming the file; with SIGPIPE at its default the process would end silently
// in the middle of the write, taking the user's transcript with it. Nothing here changes a
// signal's action.
#pragma once

#include <string>
#include <string_view>

#include "base/FileReplacement.h"
#include "base/TextEncoding.h"
#include "transcript/TranscriptRoles.h"

namespace pairloom {

// The save-file dialog as the Save command uses it.
class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  // Shows the dialog modally; true when the user chose a file. It offers Windows-1251 alone,
  // or with `offerUtf8` a UTF-8 file type too, chosen at first.
  virtual bool Execute(bool offerUtf8) = 0;
  // The chosen file's full path, in the file system's encoding; read after Execute said true.
  virtual std::string FileName() const = 0;
  // The encoding of the chosen file type; read after Execute said true.
  virtual TextEncoding Encoding() const = 0;
};

// The result view as the Save command reads it.
class TranscriptView {
 public:
  virtual ~TranscriptView() = default;
  // The whole current text in the transcript's bytes, CR LF between lines; "?" for a
  // character Windows-1251 lacks.
  virtual std::string Text() const = 0;
  // The same text as UTF-8, nothing replaced.
  virtual std::string TextUtf8() const = 0;
  // True when Text() would have to replace a character.
  virtual bool HasCharactersOutsideCp1251() const = 0;
};

// Creates or replaces the file at `path` with exactly `content`, through ReplaceFileContent
// (base/FileReplacement.h; what a save guarantees is in docs/reliability.md). Throws
// EFCreateError, naming `path` made absolute, when the file can't be created or replaced (also
// while another program saves it), and EWriteError when the room for it can't be had or the
// write or the flush fails; a FIFO, socket or terminal that stops taking the data (its reader
// gone, or nothing taken for `stallLimit`) names the file in that EWriteError.
void WriteTranscriptFile(const std::string& path, std::string_view content,
                         StreamStallLimit stallLimit = std::nullopt);
// The same for a transcript in pieces, written one after another.
void WriteTranscriptFile(const std::string& path, ContentPieces content,
                         StreamStallLimit stallLimit = std::nullopt);

// How the Save command waits for its write. Without `pump` the write runs on the calling
// thread. With it, the write runs on a worker thread while the calling thread calls `pump`
// every few hundredths of a second until the write has ended, so that a window's event loop
// goes on (inside the busy state, which drops the input); the worker never outlives the call.
struct SaveWaiting {
  std::function<void()> pump;
  StreamStallLimit stallLimit;
};

// The Save command: busy on, ask for a file, write the view's text there, busy off. The dialog
// offers UTF-8 beside Windows-1251 only when the text holds what Windows-1251 lacks; the text
// is written in the chosen file type's encoding. True when the text was written; false when the
// user cancelled the dialog; a failure throws.
bool SaveTranscript(SaveDialog& dialog, const TranscriptView& view, const BusyHook& busy,
                    const SaveWaiting& waiting = {});

}  // namespace pairloom
