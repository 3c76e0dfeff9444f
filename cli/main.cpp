// pairloom-merge: the console front end over the transcript builder.
#include <clocale>
#include <cstdio>
#include <string>

#include "base/Errors.h"
#include "transcript/TranscriptBuilder.h"

namespace {

class FolderParticipant : public pairloom::ParticipantSource {
 public:
  FolderParticipant(std::string name, std::string folder)
      : name_(std::move(name)), folder_(std::move(folder)) {
    if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
  }
  std::string PersonName() const override { return name_; }
  std::string Directory() const override { return folder_; }

 private:
  std::string name_, folder_;
};

class StringSink : public pairloom::TranscriptSink {
 public:
  void ClearLines() override { text.clear(), count = 0; }
  int LineCount() const override { return count; }
  void AddLine(const std::string& line) override { text += line + "\r\n", ++count; }
  std::string text;
  int count = 0;
};

class NoProgress : public pairloom::ProgressSink {
 public:
  void SetProgress(int) override {}
  void SetMaxValue(int value) override { max_ = value; }
  int MaxValue() const override { return max_; }
  void SetVisible(bool) override {}
  void Advance(int) override {}

 private:
  int max_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  if (argc != 3) {
    std::fprintf(stderr, "usage: pairloom-merge LEAD_FOLDER FOLLOWER_FOLDER\n");
    return 2;
  }
  // "Ведущий" and "Ведомый" in Windows-1251.
  FolderParticipant lead("\xC2\xE5\xE4\xF3\xF9\xE8\xE9", argv[1]);
  FolderParticipant follower("\xC2\xE5\xE4\xEE\xEC\xFB\xE9", argv[2]);
  StringSink sink;
  NoProgress progress;
  try {
    pairloom::BuildTranscript(lead, follower, sink, progress, nullptr);
  } catch (const pairloom::Exception& e) {
    std::fprintf(stderr, "pairloom-merge: %s\n",
                 pairloom::CompleteErrorMessage(e.Message()).c_str());
    return 1;
  }
  std::fwrite(sink.text.data(), 1, sink.text.size(), stdout);
  return 0;
}
