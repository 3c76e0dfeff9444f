// SPDX-License-Identifier: GPL-3.0-or-later
// pairloom-bench-bare: the window's memory floor. A bare program that holds one transcript in
// one QPlainTextEdit, set up as the result view is (no wrap, the view's font), shown offscreen
// and painted once. The transcript's bytes and the decoded text are let go before the view is
// shown, so what stays is Qt's document and whatever Qt needs to show it.
//
// Usage: pairloom-bench-bare [--memo] TRANSCRIPT_FILE   (Windows-1251, CR LF, as pairloom-merge
// writes it). With --memo the same transcript goes line by line into the window's result view
// as a Process run fills it, read from the file as it goes: the view's own cost, without the
// reads of a run.
// Prints the time to fill and show the view, the line count and the resident memory at the end.
#include <QApplication>
#include <QPlainTextEdit>
#include <QString>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ResidentMemory.h"
#include "ui/controls/Cp1251Text.h"
#include "ui/controls/Fonts.h"
#include "ui/controls/Memo.h"

namespace {

int FillResultView(const char* path) {
  pairloom::TMemo view;
  view.resize(671, 145);
  view.setFont(pairloom::ResultFont());
  view.show();
  QApplication::processEvents();
  const auto start = std::chrono::steady_clock::now();
  {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "pairloom-bench-bare: cannot open %s\n", path);
      return 1;
    }
    pairloom::TMemo::GatherLines gather(view);
    view.ClearLines();
    std::string line;
    while (std::getline(file, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      view.AddLine(line);
    }
  }
  QApplication::processEvents();
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  const int lines = view.LineCount();
  std::printf("Result view: %.1f ms, %d lines, %ld KiB resident\n", took.count(), lines,
              pairloom::bench::ResidentKiB());
  std::fflush(stdout);
  std::_Exit(lines > 0 ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
  const bool memo = argc == 3 && std::string(argv[1]) == "--memo";
  if (argc != 2 && !memo) {
    std::fprintf(stderr, "usage: pairloom-bench-bare [--memo] TRANSCRIPT_FILE\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  pairloom::RegisterFontSubstitutes();
  if (memo) return FillResultView(argv[2]);
  QPlainTextEdit view;
  view.resize(671, 145);
  view.setFont(pairloom::ResultFont());
  view.setLineWrapMode(QPlainTextEdit::NoWrap);
  view.show();
  QApplication::processEvents();

  const auto start = std::chrono::steady_clock::now();
  {
    QString text;
    {
      std::ifstream file(argv[1], std::ios::binary);
      if (!file) {
        std::fprintf(stderr, "pairloom-bench-bare: cannot open %s\n", argv[1]);
        return 1;
      }
      file.seekg(0, std::ios::end);
      std::string bytes(static_cast<std::size_t>(file.tellg()), '\0');
      file.seekg(0);
      file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      // The view's lines end in '\n'; the file's in CR LF.
      std::size_t kept = 0;
      for (std::size_t i = 0; i < bytes.size(); ++i)
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n'))
          bytes[kept++] = bytes[i];
      bytes.resize(kept);
      text = pairloom::Cp1251ToQString(bytes);
    }
    view.document()->setUndoRedoEnabled(false);
    view.setPlainText(text);
  }
  QApplication::processEvents();
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  const int lines = view.document()->blockCount() - 1;
  std::printf("Bare view: %.1f ms, %d lines, %ld KiB resident\n", took.count(), lines,
              pairloom::bench::ResidentKiB());
  std::fflush(stdout);
  std::_Exit(lines > 0 ? 0 : 1);
}
