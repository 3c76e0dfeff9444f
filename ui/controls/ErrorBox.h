// SPDX-License-Identifier: GPL-3.0-or-later
// The application-wide error box and the one wrapper every event handler runs through, so
// that no exception ever crosses a Qt frame.
#pragma once

#include <QString>
#include <exception>
#include <functional>
#include <string>

namespace pairloom {

// Shows one failure: caption the application's title, stop icon, one OK button.
using ErrorPresenter = std::function<void(const QString& text)>;

// Replaces the presenter (tests record the text instead of opening a modal box); returns the
// one it replaces. An empty presenter restores the message box.
ErrorPresenter SetErrorPresenter(ErrorPresenter presenter);

// Releases any mouse capture, completes the message by the full-stop rule and presents it.
// `message` is in the locale's encoding, as the system's descriptions and paths are.
void ShowErrorMessage(const std::string& message);
// The same for a text already worded for the window.
void ShowErrorText(const QString& words);

// Hands the exception in flight to the error box. Call only from a catch block.
void ShowCurrentException() noexcept;

// Runs one event handler. A failure has already passed the handler's clean-ups when it
// arrives here; it ends up in the error box and the event loop carries on.
template <class Handler>
void RunHandler(Handler&& handler) noexcept {
  try {
    handler();
  } catch (...) {
    ShowCurrentException();
  }
}

}  // namespace pairloom
