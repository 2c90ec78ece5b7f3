/*
 * Checks the log's output by capturing it: a test installs a callback that collects finished
 * lines, logs through Line or Printf, restores normal output and then inspects the collection. The
 * callback runs under the log's lock, so it appends to the vector without a mutex of its own. It
 * refers to a local vector, so capturing has to end before the test returns.
 */
#include "pkg/logging/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "pkg/logging/log_testing.h"

namespace logging {
namespace {

TEST(Log, EveryMessageIsOneLineInTheLineFormat) {
  std::vector<std::string> lines;
  CaptureForTesting([&lines](std::string_view line) { lines.emplace_back(line); });
  Line("Файл 'a\nb.json' успешно удален.");
  Printf("ошибка: {}", "первая строка\r\nвторая\rтретья\n");
  Printf("port {}", "{}");  // data never acts as a format
  CaptureForTesting({});

  const std::regex form(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} [^\r\n]*\n)");
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, form)) << l;
  // The prefix takes 20 bytes (date 10, time 8, two spaces), hence substr(20).
  EXPECT_EQ(lines[0].substr(20), "Файл 'a b.json' успешно удален.\n");
  EXPECT_EQ(lines[1].substr(20), "ошибка: первая строка вторая третья \n");
  EXPECT_EQ(lines[2].substr(20), "port {}\n");
}

TEST(Log, LinesOfManyThreadsStayWhole) {
  std::vector<std::string> lines;
  CaptureForTesting([&lines](std::string_view line) { lines.emplace_back(line); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i) Printf("поток {} строка {}", t, i);
    });
  }
  for (auto& th : threads) th.join();
  CaptureForTesting({});
  ASSERT_EQ(lines.size(), 8u * 500u);
  // Threads are numbered 0 to 7, so a single digit is enough, and it indexes `next` directly.
  const std::regex form(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} поток (\d) строка (\d+)\n)");
  std::vector<int> next(8, 0);
  for (const auto& l : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, form)) << l;
    EXPECT_EQ(std::stoi(m[2].str()), next[std::stoi(m[1].str())]++) << "lines of one thread out of order";
  }
}

TEST(Log, PrefixIsTheLocalDateAndTime) {
  EXPECT_EQ(FormatLinePrefix(2024, 3, 5, 7, 8, 9), "2024/03/05 07:08:09 ");
  EXPECT_EQ(FormatLinePrefix(100, 12, 31, 23, 59, 59), "0100/12/31 23:59:59 ");
}

}  // namespace
}  // namespace logging
