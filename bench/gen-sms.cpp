// SPDX-License-Identifier: GPL-3.0-or-later
// pairloom-bench-gen-sms: builds two phones' XML message backups for the tests and benchmarks.
// The lead's phone holds COUNT records: its conversation with the follower (about 40 %, its
// number spelt several ways), other people, a sender by name, short codes and groups, drafts,
// failures and other left-out types, MMS with text and pictures, emoji, entities, three years
// across daylight-saving changes. The follower's phone holds the other side of the same
// conversation, its clock skewed, each copy late by a few seconds, some with a sender time
// beyond the pairing window, and a few messages lost on either side. The same seed and count
// always give the same bytes.
//
// Usage: pairloom-bench-gen-sms [--seed S] [--emoji=pairs|whole] COUNT OUT_FOLDER
// Writes OUT_FOLDER/lead.xml and OUT_FOLDER/follower.xml. With --emoji=whole an emoji is one
// character reference (valid XML, for a bare parser's pass) instead of two to surrogates.
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench/Random.h"

namespace {

using pairloom::bench::Random;

// 2019-01-01 00:00 UTC to the end of 2021: six daylight-saving changes in Europe.
constexpr std::int64_t kStart = 1546300800000LL;
constexpr std::int64_t kSpan = 3LL * 365 * 24 * 3600 * 1000;

const char* const kWords[] = {
    "привет",  "как",    "дела",    "хорошо", "завтра", "вечером", "позвони", "мне",     "когда",
    "сможешь", "ok",     "yes",     "see",    "you",    "at",      "the",     "station", "купи",
    "хлеба",   "молока", "спасибо", "да",     "нет",    "может",   "быть",    "скоро",   "буду",
    "дома",    "на",     "работе",  "10",     "15:30",  "?",       "!",       "Ёлка",    "meeting",
    "письмо",  "адрес",  "улица",   "Ленина", "дом",    "5"};

const char* const kLeadSpellings[] = {"+79123456789", "89123456789", "8 (912) 345-67-89",
                                      "+7 912 345 67 89"};  // the follower, in the lead's phone
const char* const kFollowerSpellings[] = {"+79031234567", "8 903 123-45-67"};  // the lead

struct Options {
  std::uint64_t seed = 1;
  bool emojiPairs = true;
};

class Writer {
 public:
  Writer(const std::string& path, const Options& options) : options_(options) {
    file_ = std::fopen(path.c_str(), "wx");
    if (file_ == nullptr) {
      std::fprintf(stderr, "pairloom-bench-gen-sms: %s: %s\n", path.c_str(), std::strerror(errno));
      std::exit(1);
    }
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
  }
  void Begin(std::size_t count) {
    std::fprintf(file_,
                 "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\n"
                 "<!--File Created By a backup app on 01/01/2022 10:00:00-->\n"
                 "<?xml-stylesheet type=\"text/xsl\" href=\"sms.xsl\"?>\n"
                 "<smses count=\"%zu\" backup_set=\"5c2e4f1a-0d7e-4b6a-9f53-1f0f4b8c2d11\" "
                 "backup_date=\"1641031200000\" type=\"full\">\n",
                 count);
  }
  void End() {
    std::fputs("</smses>\n", file_);
    if (std::fclose(file_) != 0) {
      std::perror("pairloom-bench-gen-sms");
      std::exit(1);
    }
  }
  void Sms(const std::string& address, int type, std::int64_t date, std::int64_t dateSent,
           const std::string& body, const char* contact) {
    std::fprintf(file_,
                 "  <sms protocol=\"0\" address=\"%s\" date=\"%" PRId64
                 "\" type=\"%d\" subject=\"null\" body=\"%s\" toa=\"null\" sc_toa=\"null\" "
                 "service_center=\"%s\" read=\"1\" status=\"-1\" locked=\"0\" date_sent=\"%" PRId64
                 "\" sub_id=\"1\" readable_date=\"%s\" contact_name=\"%s\" />\n",
                 address.c_str(), date, type, body.c_str(), type == 1 ? "+79168999100" : "null",
                 dateSent, Readable(date).c_str(), contact);
  }
  void Mms(const std::string& address, int box, std::int64_t date, const std::string& text,
           std::size_t pictureBytes, const std::vector<std::string>& addrs, const char* contact,
           Random& random) {
    std::fprintf(file_,
                 "  <mms date=\"%" PRId64
                 "\" rr=\"129\" sub=\"null\" ct_t=\"application/vnd.wap.multipart.related\" "
                 "read_status=\"null\" seen=\"1\" msg_box=\"%d\" address=\"%s\" sub_cs=\"null\" "
                 "resp_st=\"null\" retr_st=\"null\" d_tm=\"null\" text_only=\"0\" exp=\"604800\" "
                 "locked=\"0\" m_id=\"mms%" PRIu64
                 "\" st=\"null\" retr_txt_cs=\"null\" "
                 "retr_txt=\"null\" creator=\"com.android.mms\" date_sent=\"0\" read=\"1\" "
                 "m_size=\"%zu\" rpt_a=\"null\" ct_cls=\"null\" pri=\"129\" sub_id=\"1\" "
                 "tr_id=\"T%" PRIu64
                 "\" resp_txt=\"null\" ct_l=\"null\" m_cls=\"personal\" "
                 "d_rpt=\"129\" v=\"18\" _id=\"%zu\" m_type=\"%d\" readable_date=\"%s\" "
                 "contact_name=\"%s\">\n    <parts>\n",
                 date, box, address.c_str(), random.Next(), pictureBytes + text.size(),
                 random.Next(), ++mmsId_, box == 1 ? 132 : 128, Readable(date).c_str(), contact);
    std::fputs(
        "      <part seq=\"-1\" ct=\"application/smil\" name=\"null\" chset=\"null\" cd=\"null\" "
        "fn=\"null\" cid=\"&lt;smil&gt;\" cl=\"smil.xml\" ctt_s=\"null\" ctt_t=\"null\" "
        "text=\"&lt;smil&gt;&lt;head&gt;&lt;layout&gt;&lt;root-layout/&gt;&lt;/layout&gt;"
        "&lt;/head&gt;&lt;body&gt;&lt;par dur=&quot;5000ms&quot;&gt;&lt;img "
        "src=&quot;image.jpg&quot;/&gt;&lt;/par&gt;&lt;/body&gt;&lt;/smil&gt;\" />\n",
        file_);
    if (pictureBytes > 0) {
      std::fprintf(file_,
                   "      <part seq=\"0\" ct=\"image/jpeg\" name=\"image.jpg\" chset=\"null\" "
                   "cd=\"null\" fn=\"null\" cid=\"&lt;image&gt;\" cl=\"image.jpg\" "
                   "ctt_s=\"null\" ctt_t=\"null\" text=\"null\" data=\"/9j/4AAQSkZJRgABAQ");
      static const char kBase64[] =
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
      for (std::size_t i = 0; i < pictureBytes; ++i) std::fputc(kBase64[random.Below(64)], file_);
      std::fputs("==\" />\n", file_);
    }
    if (!text.empty()) {
      std::fprintf(file_,
                   "      <part seq=\"0\" ct=\"text/plain\" name=\"null\" chset=\"106\" "
                   "cd=\"null\" fn=\"null\" cid=\"&lt;text_0&gt;\" cl=\"text_0.txt\" "
                   "ctt_s=\"null\" ctt_t=\"null\" text=\"%s\" />\n",
                   text.c_str());
    }
    std::fputs("    </parts>\n    <addrs>\n", file_);
    for (std::size_t i = 0; i < addrs.size(); ++i) {
      std::fprintf(file_, "      <addr address=\"%s\" type=\"%d\" charset=\"106\" />\n",
                   addrs[i].c_str(), (i == 0) == (box == 1) ? 137 : 151);
    }
    std::fputs("    </addrs>\n  </mms>\n", file_);
  }
  const Options& options() const { return options_; }

 private:
  static std::string Readable(std::int64_t ms) {
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[40];
    std::strftime(text, sizeof text, "%d %b %Y %H:%M:%S", &parts);
    return text;
  }
  std::FILE* file_;
  const Options& options_;
  std::size_t mmsId_ = 0;
};

std::string Body(Random& random, const Options& options) {
  std::string body;
  const std::uint32_t words = 1 + random.Below(random.PerMille(800) ? 8 : 30);
  for (std::uint32_t i = 0; i < words; ++i) {
    if (i > 0) body += random.PerMille(30) ? "&#10;" : " ";
    body += kWords[random.Below(sizeof kWords / sizeof kWords[0])];
  }
  if (random.PerMille(40)) body += options.emojiPairs ? " &#55357;&#56832;" : " &#128512;";
  if (random.PerMille(20)) body += " &amp; co";
  if (random.PerMille(10)) body += " &quot;quoted&quot;";
  if (random.PerMille(5)) body += " &lt;3";
  if (random.PerMille(5)) body += "&#9;tab";
  return body;
}

// Left-out types now and then: drafts, outbox, failed, queued and an unknown one.
int SmsType(Random& random, int type) {
  const std::uint32_t roll = random.Below(1000);
  if (roll < 8) return 3;
  if (roll < 10) return 4;
  if (roll < 14) return 5;
  if (roll < 15) return 6;
  if (roll < 16) return 7;
  return type;
}

struct OtherPeople {
  std::vector<std::string> numbers;
  std::vector<std::string> names;
};

OtherPeople People(Random& random, int count) {
  OtherPeople people;
  for (int i = 0; i < count; ++i) {
    char number[20];
    std::snprintf(number, sizeof number, "+7926%07u", random.Below(10000000));
    people.numbers.push_back(number);
    people.names.push_back(i % 5 == 4 ? "(Unknown)" : "Person " + std::to_string(i));
  }
  people.numbers.push_back("MTS");
  people.names.push_back("");
  people.numbers.push_back("900");
  people.names.push_back("");
  return people;
}

void Generate(std::size_t count, const std::string& folder, const Options& options) {
  Random random(options.seed);
  Writer lead(folder + "/lead.xml", options);
  Writer follower(folder + "/follower.xml", options);
  const OtherPeople leadPeople = People(random, 40);
  const OtherPeople followerPeople = People(random, 10);
  // The follower's phone runs 37 s ahead of the lead's.
  constexpr std::int64_t kFollowerSkew = 37000;

  lead.Begin(count);
  follower.Begin(count * 2 / 5);
  std::int64_t time = kStart;
  const std::int64_t meanGap = kSpan / static_cast<std::int64_t>(count + 1);
  for (std::size_t i = 0; i < count; ++i) {
    time += 1000 + static_cast<std::int64_t>(random.Below(static_cast<std::uint32_t>(2 * meanGap)));
    const std::uint32_t kind = random.Below(100);
    if (kind < 40) {
      // The conversation of the two phones.
      const bool leadSends = random.Below(2) == 0;
      const std::string body = Body(random, options);
      const std::int64_t delay = 1000 + random.Below(20000);
      const std::int64_t jitter = static_cast<std::int64_t>(random.Below(4001)) - 2000;
      // A sender time beyond the window now and then: that copy stays unpaired.
      const std::int64_t astray = random.PerMille(3) ? 5 * 60000 : 0;
      const bool lostOnLead = random.PerMille(3);
      const bool lostOnFollower = !lostOnLead && random.PerMille(3);
      const bool asMms = random.PerMille(40);
      const std::string leadAddress = kLeadSpellings[random.Below(4)];
      const std::string followerAddress = kFollowerSpellings[random.Below(2)];
      if (asMms) {
        const std::size_t picture = random.PerMille(600) ? 300 + random.Below(1500) : 0;
        lead.Mms(leadAddress, leadSends ? 2 : 1, time, body, picture,
                 {leadSends ? "insert-address-token" : leadAddress,
                  leadSends ? leadAddress : "+79031234567"},
                 "Anna", random);
        follower.Mms(followerAddress, leadSends ? 1 : 2, time + kFollowerSkew + delay, body,
                     picture,
                     {leadSends ? followerAddress : "insert-address-token",
                      leadSends ? "+79123456789" : followerAddress},
                     "Boris", random);
        continue;
      }
      const int type = SmsType(random, leadSends ? 2 : 1);
      if (leadSends) {
        if (!lostOnLead) lead.Sms(leadAddress, type, time, 0, body, "Anna");
        if (!lostOnFollower && type == 2) {
          follower.Sms(followerAddress, 1, time + kFollowerSkew + delay, time + jitter + astray,
                       body, "Boris");
        }
      } else {
        // The follower sent it at its own clock; it reaches the lead a little later.
        const std::int64_t sentAt = time - delay + kFollowerSkew;
        if (!lostOnFollower) follower.Sms(followerAddress, 2, sentAt, 0, body, "Boris");
        if (!lostOnLead && type == 1) {
          lead.Sms(leadAddress, 1, time, sentAt + jitter + astray, body, "Anna");
        }
      }
    } else if (kind < 96) {
      const std::size_t who = random.Below(static_cast<std::uint32_t>(leadPeople.numbers.size()));
      const int type = SmsType(random, random.Below(3) == 0 ? 2 : 1);
      lead.Sms(leadPeople.numbers[who], type, time, type == 1 ? time - 3000 : 0,
               Body(random, options), leadPeople.names[who].c_str());
      if (random.PerMille(100)) {
        const std::size_t other =
            random.Below(static_cast<std::uint32_t>(followerPeople.numbers.size()));
        follower.Sms(followerPeople.numbers[other], 1, time + 5000, time, Body(random, options),
                     followerPeople.names[other].c_str());
      }
    } else if (kind < 98) {
      // A group: the follower, someone else and the phone's owner.
      const std::string members = std::string("+79123456789~") + leadPeople.numbers[0];
      if (random.Below(2) == 0) {
        lead.Sms(members, random.Below(2) == 0 ? 1 : 2, time, 0, Body(random, options),
                 "Anna, Person 0");
      } else {
        lead.Mms(members, 1, time, Body(random, options), 0,
                 {"+79123456789", leadPeople.numbers[0], "+79031234567"}, "Anna, Person 0", random);
      }
    } else {
      const std::size_t who =
          random.Below(static_cast<std::uint32_t>(leadPeople.numbers.size() - 2));
      lead.Mms(leadPeople.numbers[who], 1, time, random.PerMille(500) ? Body(random, options) : "",
               800 + random.Below(3000), {leadPeople.numbers[who], "+79031234567"},
               leadPeople.names[who].c_str(), random);
    }
  }
  lead.End();
  follower.End();
}

[[noreturn]] void Usage() {
  std::fputs("usage: pairloom-bench-gen-sms [--seed S] [--emoji=pairs|whole] COUNT OUT_FOLDER\n",
             stderr);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--seed" && i + 1 < argc) {
      options.seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (argument == "--emoji=pairs") {
      options.emojiPairs = true;
    } else if (argument == "--emoji=whole") {
      options.emojiPairs = false;
    } else if (!argument.empty() && argument[0] == '-') {
      Usage();
    } else {
      positional.push_back(argument);
    }
  }
  if (positional.size() != 2) Usage();
  char* end = nullptr;
  const unsigned long long count = std::strtoull(positional[0].c_str(), &end, 10);
  if (*end != '\0' || count == 0) Usage();
  if (mkdir(positional[1].c_str(), 0777) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "pairloom-bench-gen-sms: %s: %s\n", positional[1].c_str(),
                 std::strerror(errno));
    return 1;
  }
  Generate(static_cast<std::size_t>(count), positional[1], options);
  return 0;
}
