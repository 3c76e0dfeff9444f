// SPDX-License-Identifier: GPL-3.0-or-later
// The window's questions before something the user typed would be lost. The question is the
// caller's own text; the answers are Qt's standard buttons where Qt has one, so that Qt's
// translations name them in the user's language, as in the other standard dialogs.
#pragma once

#include <QString>

class QWidget;

namespace pairloom {

enum class UnsavedTextAnswer { Save, Discard, Cancel };

// Save, Discard or Cancel, modal over `parent`; Save is the default, Escape and the close box
// cancel.
UnsavedTextAnswer AskAboutUnsavedText(QWidget* parent, const QString& question);

// True when the user chose the button `replaceCaption` over Cancel; Cancel is the default, so
// that a hurried Enter keeps the text.
bool AskToReplaceText(QWidget* parent, const QString& question, const QString& replaceCaption);

}  // namespace pairloom
