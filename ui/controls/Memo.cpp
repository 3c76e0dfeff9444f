// SPDX-License-Identifier: GPL-3.0-or-later
// The result view over Scintilla: the document holds UTF-8 with LF line breaks; the view's
// settings that Scintilla keeps per document are set again whenever a document is adopted.
#include "ui/controls/Memo.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QIcon>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QScrollBar>
#include <QStyleHints>
#include <cmath>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <functional>
#include <utility>

#include "base/Cp1251.h"
#include "ui/controls/DocumentFiller.h"

namespace pairloom {
namespace {

// Bytes of Windows-1251 handed to the filler at a time: large enough to keep the hand-overs
// rare, small enough that little is left to convert when the run ends.
constexpr std::size_t kFillChunk = 64 * 1024;

// The margin a plain-text edit leaves around its lines, left and above the first.
constexpr int kDocumentMargin = 4;

// Scintilla's colours are 0xBBGGRR.
long ScintillaColour(const QColor& colour) {
  return colour.red() | (colour.green() << 8) | (colour.blue() << 16);
}

// The code point of the UTF-8 sequence at `text[i]`, advancing `i` past it. The document holds
// only what Qt and this view put into it, which is valid UTF-8; a stray byte decodes as U+FFFD.
char32_t NextCodePoint(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i++]);
  if (lead < 0x80) return lead;
  const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  if (extra == 0 || i + static_cast<std::size_t>(extra) > text.size()) return U'\uFFFD';
  char32_t codePoint = lead & (0x3F >> extra);
  for (int k = 0; k < extra; ++k)
    codePoint = (codePoint << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
  return codePoint;
}

// Walks the document's text line by line: every line break (LF, CR or CR LF) becomes CR LF,
// and every other code point goes to `character`.
template <typename CharacterFunction>
void ForEachCharacter(std::string_view text, std::string& out, CharacterFunction character) {
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '\n' || c == '\r') {
      ++i;
      if (c == '\r' && i < text.size() && text[i] == '\n') ++i;
      out += "\r\n";
    } else if (static_cast<unsigned char>(c) < 0x80) {
      out += c;
      ++i;
    } else {
      const std::size_t start = i;
      const char32_t codePoint = NextCodePoint(text, i);
      character(codePoint, text.substr(start, i - start));
    }
  }
}

// Qt's entry text of a plain-text edit's context menu, with its shortcut where the platform
// shows shortcuts in menus, as Qt's own widgets add it.
QString MenuText(const char* source, QKeySequence::StandardKey key) {
  QString text = QCoreApplication::translate("QWidgetTextControl", source);
  const QKeySequence sequence(key);
  if (key != QKeySequence::UnknownKey && !sequence.isEmpty() &&
      !QCoreApplication::testAttribute(Qt::AA_DontShowShortcutsInContextMenus) &&
      QGuiApplication::styleHints()->showShortcutsInContextMenus())
    text += QLatin1Char('\t') + sequence.toString(QKeySequence::NativeText);
  return text;
}

}  // namespace

TMemo::TMemo(QWidget* parent) : QsciScintillaBase(parent) {
  SendScintilla(SCI_USEPOPUP, SC_POPUP_NEVER);
  for (unsigned long margin = 0; margin < 5; ++margin)
    SendScintilla(SCI_SETMARGINWIDTHN, margin, 0L);
  // Where a plain-text edit begins its lines, inside its document margin.
  SendScintilla(SCI_SETMARGINLEFT, 0UL, static_cast<long>(kDocumentMargin));
  SendScintilla(SCI_SETWRAPMODE, static_cast<unsigned long>(SC_WRAP_NONE));
  SendScintilla(SCI_SETHSCROLLBAR, 0UL);
  // Measuring every line for the horizontal extent would cost a pass over a million lines.
  SendScintilla(SCI_SETSCROLLWIDTHTRACKING, 0UL);
  SendScintilla(SCI_SETSCROLLWIDTH, 1UL);
  SendScintilla(SCI_SETPASTECONVERTENDINGS, 1UL);
  // Redo as Qt's menu names it (Ctrl+Shift+Z), beside Scintilla's own Ctrl+Y.
  SendScintilla(SCI_ASSIGNCMDKEY,
                static_cast<unsigned long>('Z' + ((SCMOD_CTRL | SCMOD_SHIFT) << 16)),
                static_cast<long>(SCI_REDO));
  // A plain-text edit's document margin above the first line; the view's base colour fills it.
  setViewportMargins(0, kDocumentMargin, 0, 0);
  setBackgroundRole(QPalette::Base);
  setAutoFillBackground(true);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  ApplyStyle();
}

TMemo::~TMemo() = default;

void TMemo::ApplyDocumentSettings() {
  SendScintilla(SCI_SETCODEPAGE, static_cast<unsigned long>(SC_CP_UTF8));
  SendScintilla(SCI_SETEOLMODE, static_cast<unsigned long>(SC_EOL_LF));
  SendScintilla(SCI_SETTABWIDTH, static_cast<unsigned long>(tabBlanks_));
  SendScintilla(SCI_SETREADONLY, static_cast<unsigned long>(readOnly_));
}

// Scintilla sizes its fonts in points; a font given in pixels is converted at the screen's
// resolution, so that it is drawn at the same pixel size. Every style takes the default's font
// and colours.
void TMemo::ApplyStyle() {
  const QFont& f = font();
  const qreal points = TextPoints();
  const QByteArray family = f.family().toUtf8();
  const auto style = static_cast<unsigned long>(STYLE_DEFAULT);
  SendScintilla(SCI_STYLESETFONT, static_cast<uintptr_t>(STYLE_DEFAULT), family.constData());
  SendScintilla(SCI_STYLESETSIZEFRACTIONAL, style,
                std::lround(points * static_cast<int>(SC_FONT_SIZE_MULTIPLIER)));
  SendScintilla(SCI_STYLESETWEIGHT, style,
                static_cast<long>(f.bold() ? SC_WEIGHT_BOLD : SC_WEIGHT_NORMAL));
  SendScintilla(SCI_STYLESETITALIC, style, static_cast<long>(f.italic()));
  const QPalette& p = palette();
  SendScintilla(SCI_STYLESETFORE, style, ScintillaColour(p.color(QPalette::Text)));
  SendScintilla(SCI_STYLESETBACK, style, ScintillaColour(p.color(QPalette::Base)));
  SendScintilla(SCI_STYLECLEARALL);
  // Lines as far apart as in Qt's own text views, which add the font's leading.
  const long extra = QFontMetrics(f).lineSpacing() - SendScintilla(SCI_TEXTHEIGHT, 0UL);
  SendScintilla(SCI_SETEXTRADESCENT, static_cast<unsigned long>(std::max(0L, extra)));
  SendScintilla(SCI_SETCARETFORE,
                static_cast<unsigned long>(ScintillaColour(p.color(QPalette::Text))));
  SendScintilla(SCI_SETSELFORE, 1UL, ScintillaColour(p.color(QPalette::HighlightedText)));
  SendScintilla(SCI_SETSELBACK, 1UL, ScintillaColour(p.color(QPalette::Highlight)));
  ApplyTabStops();
}

qreal TMemo::TextPoints() const {
  const QFont& f = font();
  return f.pointSizeF() > 0 ? f.pointSizeF() : f.pixelSize() * 72.0 / logicalDpiY();
}

// Scintilla puts tab stops at whole multiples of the default style's blank. That style draws
// no text here (the text has style 0, set to the view's font), so its font is chosen among
// smaller sizes of the same family until a whole number of its blanks spans the distance asked
// for: the stops then fall where Qt's own text views put them. Fonts take whole pixel sizes,
// hence the search; smaller, so that the line height stays the text's.
void TMemo::ApplyTabStops() {
  const qreal pointsPerPixel = 72.0 / logicalDpiY();
  const auto setPixels = [&](int pixels) {
    SendScintilla(SCI_STYLESETSIZEFRACTIONAL, static_cast<unsigned long>(STYLE_DEFAULT),
                  std::lround(pixels * pointsPerPixel * static_cast<int>(SC_FONT_SIZE_MULTIPLIER)));
  };
  const int textPixels = static_cast<int>(std::lround(TextPoints() / pointsPerPixel));
  int bestPixels = textPixels;
  int bestBlanks = tabBlanks_;
  qreal bestError = -1;
  for (int pixels = textPixels; pixels >= std::max(1, textPixels / 4); --pixels) {
    setPixels(pixels);
    const qreal blank = BlankWidth();
    if (blank <= 0) continue;
    const int blanks = std::max(1, static_cast<int>(std::lround(tabStopDistance_ / blank)));
    const qreal error = std::abs(blanks * blank - tabStopDistance_);
    if (bestError < 0 || error < bestError - 0.01) {
      bestError = error;
      bestPixels = pixels;
      bestBlanks = blanks;
    }
    if (bestError < 0.05) break;
  }
  setPixels(bestPixels);
  tabBlanks_ = bestBlanks;
  ApplyDocumentSettings();
}

void TMemo::changeEvent(QEvent* event) {
  QsciScintillaBase::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) ApplyStyle();
}

std::string_view TMemo::DocumentBytes() const {
  const auto length = static_cast<std::size_t>(SendScintilla(SCI_GETLENGTH));
  if (length == 0) return {};
  const auto* bytes = reinterpret_cast<const char*>(SendScintilla(SCI_GETCHARACTERPOINTER));
  return {bytes, length};
}

int TMemo::DocumentLineCount() const {
  const long lines = SendScintilla(SCI_GETLINECOUNT);
  const long length = SendScintilla(SCI_GETLENGTH);
  const long lastStart = SendScintilla(SCI_POSITIONFROMLINE, static_cast<unsigned long>(lines - 1));
  return static_cast<int>(lines - (lastStart == length ? 1 : 0));
}

int TMemo::LineCount() const {
  // A run's clear empties the document itself and its lines count before they reach the view.
  return filler_ ? gatheredCount_ : DocumentLineCount();
}

namespace {

// A change the program makes, not the user: made also while the view is read-only, and
// nothing of it (or before it) is left to undo.
template <typename Change>
void ProgramChange(QsciScintillaBase& view, bool readOnly, Change change) {
  view.SendScintilla(QsciScintillaBase::SCI_SETREADONLY, 0UL);
  view.SendScintilla(QsciScintillaBase::SCI_SETUNDOCOLLECTION, 0UL);
  change();
  view.SendScintilla(QsciScintillaBase::SCI_SETUNDOCOLLECTION, 1UL);
  view.SendScintilla(QsciScintillaBase::SCI_EMPTYUNDOBUFFER);
  view.SendScintilla(QsciScintillaBase::SCI_SETREADONLY, static_cast<unsigned long>(readOnly));
}

}  // namespace

void TMemo::ClearLines() {
  if (gathering_) {
    gatheredCount_ = 0;
    chunk_.clear();
    filler_.reset();
    // A fresh empty document, and the old one let go at once: the old lines leave the screen
    // now, and their memory before the new lines take theirs.
    AdoptDocument(nullptr);
    auto* loader = reinterpret_cast<ILoader*>(
        SendScintilla(SCI_CREATELOADER, 0UL, static_cast<long>(SC_DOCUMENTOPTION_STYLES_NONE)));
    if (loader == nullptr) throw std::bad_alloc();
    filler_ = std::make_unique<DocumentFiller>(loader, utf8Lines_);
    return;
  }
  ProgramChange(*this, readOnly_, [this] { SendScintilla(SCI_CLEARALL); });
  modified_ = true;
}

void TMemo::AddLine(const std::string& line) {
  if (filler_) {
    chunk_ += line;
    chunk_ += '\n';
    ++gatheredCount_;
    if (chunk_.size() >= kFillChunk) {
      filler_->Append(std::exchange(chunk_, std::string()));
      chunk_.reserve(kFillChunk + 1024);
    }
    return;
  }
  AppendToDocument((utf8Lines_ ? line : Cp1251ToUtf8(line)) + '\n');
}

// `lines` each end in '\n'. Behind an unterminated last line the new lines start on a line
// of their own and the last of them then carries no break, as the memo's own Add does it.
void TMemo::AppendToDocument(const std::string& utf8Lines) {
  if (utf8Lines.empty()) return;
  const std::string_view bytes = DocumentBytes();
  std::string text;
  if (!bytes.empty() && bytes.back() != '\n' && bytes.back() != '\r') {
    text = '\n' + utf8Lines;
    text.pop_back();
  } else {
    text = utf8Lines;
  }
  ProgramChange(*this, readOnly_, [&] {
    SendScintilla(SCI_APPENDTEXT, static_cast<unsigned long>(text.size()), text.c_str());
  });
  modified_ = true;
}

void TMemo::FinishGathering() {
  gathering_ = false;
  if (!filler_) return;
  filler_->Append(std::exchange(chunk_, std::string()));
  void* filled = filler_->Finish();
  filler_.reset();
  gatheredCount_ = 0;
  if (filled != nullptr) {
    AdoptDocument(filled);
    SendScintilla(SCI_RELEASEDOCUMENT, 0UL, filled);
  }
#ifdef __GLIBC__
  // The previous document, the chunks and the run's reads were freed into allocator arenas that
  // glibc keeps as they are; handed back now, what stays resident after a run is the view's and
  // levels off over repeated runs instead of wandering by tens of MiB.
  malloc_trim(0);
#endif
}

// `document` (null for a new empty one) takes the place of the view's own, which Scintilla
// frees when nothing else holds it, with the view's settings as they were.
void TMemo::AdoptDocument(void* document) {
  SendScintilla(SCI_SETDOCPOINTER, 0UL, document);
  modified_ = true;
  ApplyDocumentSettings();
  SendScintilla(SCI_SETUNDOCOLLECTION, 1UL);
  SendScintilla(SCI_EMPTYUNDOBUFFER);
}

void TMemo::setPlainText(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  ProgramChange(*this, readOnly_, [&] { SendScintilla(SCI_SETTEXT, utf8.constData()); });
  // A text set whole is where the user's edits start from, as with Qt's setPlainText.
  modified_ = false;
  SendScintilla(SCI_SETSAVEPOINT);
}

std::string TMemo::Text() const {
  const std::string_view bytes = DocumentBytes();
  std::string text;
  text.reserve(bytes.size() + static_cast<std::size_t>(SendScintilla(SCI_GETLINECOUNT)));
  ForEachCharacter(bytes, text, [&text](char32_t codePoint, std::string_view) {
    char byte;
    text += UnicodeToCp1251(codePoint, byte) ? byte : '?';
  });
  return text;
}

std::string TMemo::TextUtf8() const {
  const std::string_view bytes = DocumentBytes();
  std::string text;
  text.reserve(bytes.size() + static_cast<std::size_t>(SendScintilla(SCI_GETLINECOUNT)));
  ForEachCharacter(bytes, text, [&text](char32_t, std::string_view sequence) { text += sequence; });
  return text;
}

bool TMemo::HasCharactersOutsideCp1251() const {
  const std::string_view bytes = DocumentBytes();
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    char byte;
    if (!UnicodeToCp1251(NextCodePoint(bytes, i), byte)) return true;
  }
  return false;
}

bool TMemo::isReadOnly() const { return readOnly_; }

void TMemo::setReadOnly(bool readOnly) {
  readOnly_ = readOnly;
  SendScintilla(SCI_SETREADONLY, static_cast<unsigned long>(readOnly));
}

bool TMemo::isUndoAvailable() const { return SendScintilla(SCI_CANUNDO) != 0; }

void TMemo::setTabStopDistance(qreal distance) {
  tabStopDistance_ = distance;
  ApplyTabStops();
}

qreal TMemo::tabStopDistance() const {
  return BlankWidth() * static_cast<qreal>(SendScintilla(SCI_GETTABWIDTH));
}

// The default style's blank as the editor measures it, which rounds each measurement to whole
// pixels: a thousand blanks give the fraction.
qreal TMemo::BlankWidth() const {
  const std::string blanks(1000, ' ');
  return static_cast<qreal>(
             SendScintilla(SCI_TEXTWIDTH, static_cast<uintptr_t>(STYLE_DEFAULT), blanks.c_str())) /
         1000;
}

bool TMemo::IsModified() const { return modified_ || SendScintilla(SCI_GETMODIFY) != 0; }

void TMemo::SetModified(bool modified) {
  modified_ = modified;
  if (!modified) SendScintilla(SCI_SETSAVEPOINT);
}

// Escape belongs to the view: it must not travel on to the window and press Exit there.
void TMemo::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    event->accept();
    return;
  }
  // The editor takes a key's text only when its first unit is printable, which a surrogate is
  // not: a character outside the Basic Multilingual Plane (an emoji of a keyboard layout or a
  // compose sequence) goes in as an input method would commit it.
  if (const QString text = event->text(); !text.isEmpty() && text.front().isHighSurrogate()) {
    QInputMethodEvent commit;
    commit.setCommitString(text);
    inputMethodEvent(&commit);
    event->accept();
    return;
  }
  QsciScintillaBase::keyPressEvent(event);
}

// Tab moves the focus on, as in the window's other controls; a tab character comes with Ctrl.
bool TMemo::focusNextPrevChild(bool next) { return QWidget::focusNextPrevChild(next); }

QMenu* TMemo::CreateStandardContextMenu() {
  auto* menu = new QMenu(this);
  const bool hasSelection = SendScintilla(SCI_GETSELECTIONEMPTY) == 0;
  const auto add = [&](const char* text, QKeySequence::StandardKey key, const char* name,
                       bool enabled, unsigned int message) {
    QAction* action = menu->addAction(MenuText(text, key));
    action->setObjectName(QString::fromLatin1(name));
    action->setIcon(QIcon::fromTheme(QString::fromLatin1(name)));
    action->setEnabled(enabled);
    connect(action, &QAction::triggered, this, [this, message] { SendScintilla(message); });
  };
  if (!readOnly_) {
    add(QT_TRANSLATE_NOOP("QWidgetTextControl", "&Undo"), QKeySequence::Undo, "edit-undo",
        SendScintilla(SCI_CANUNDO) != 0, SCI_UNDO);
    add(QT_TRANSLATE_NOOP("QWidgetTextControl", "&Redo"), QKeySequence::Redo, "edit-redo",
        SendScintilla(SCI_CANREDO) != 0, SCI_REDO);
    menu->addSeparator();
    add(QT_TRANSLATE_NOOP("QWidgetTextControl", "Cu&t"), QKeySequence::Cut, "edit-cut",
        hasSelection, SCI_CUT);
  }
  add(QT_TRANSLATE_NOOP("QWidgetTextControl", "&Copy"), QKeySequence::Copy, "edit-copy",
      hasSelection, SCI_COPY);
  if (!readOnly_) {
    add(QT_TRANSLATE_NOOP("QWidgetTextControl", "&Paste"), QKeySequence::Paste, "edit-paste",
        SendScintilla(SCI_CANPASTE) != 0, SCI_PASTE);
    add(QT_TRANSLATE_NOOP("QWidgetTextControl", "Delete"), QKeySequence::UnknownKey, "edit-delete",
        hasSelection, SCI_CLEAR);
  }
  menu->addSeparator();
  add(QT_TRANSLATE_NOOP("QWidgetTextControl", "Select All"), QKeySequence::SelectAll, "select-all",
      SendScintilla(SCI_GETLENGTH) > 0, SCI_SELECTALL);
  return menu;
}

void TMemo::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = CreateStandardContextMenu();
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
  event->accept();
}

TMemo::GatherLines::GatherLines(TMemo& memo) : memo_(memo) {
  memo_.gathering_ = true;
  memo_.gatheredCount_ = 0;
}

void TMemo::GatherLines::End() noexcept {
  if (ended_) return;
  ended_ = true;
  // Runs while a failure unwinds too; a fill that cannot get memory loses the lines rather
  // than the program.
  try {
    memo_.FinishGathering();
  } catch (...) {
  }
}

}  // namespace pairloom
