#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/records.h"
#include "pkg/testing/log_capture.h"
#include "pkg/testing/work_dir.h"

namespace app {
namespace {

using ::testing::ElementsAre;
using test::LogCapture;
using test::Put;
using test::WorkDir;

// A pipe in "date" is neither a donor nor a stray file: it is never opened (a read
// would wait for a writer for ever) nor removed, whatever its name.
TEST(RecordsDirectoryPosix, APipeIsNeverOpenedNorRemoved) {
  WorkDir dir;
  std::filesystem::create_directory(kRecordsDir);
  ASSERT_EQ(::mkfifo("date/pipe.json", 0644), 0);
  ASSERT_EQ(::mkfifo("date/5.json", 0644), 0);
  Put("date/donor.json", "{\"hostname\": \"КАССА-1\"}");
  LogCapture log;
  const auto donor = findSourceWorkstationData();
  ASSERT_TRUE(donor.has_value());
  EXPECT_EQ(donor->size(), 1u);
  cleanupDateDirectory();
  EXPECT_THAT(log.messages(),
              ElementsAre("Найден идеальный файл-донор с данными о рабочей станции: date/donor.json",
                          "Запуск очистки рабочей директории от временных файлов...",
                          "Обнаружен некорректный файл 'donor.json'. Удаляю...", "Файл 'donor.json' успешно удален.",
                          "Очистка завершена. Удалено 1 файлов."));
  EXPECT_EQ(dir.Tree(), (std::vector<std::string>{"date", "date/5.json", "date/pipe.json"}));
}

}  // namespace
}  // namespace app
