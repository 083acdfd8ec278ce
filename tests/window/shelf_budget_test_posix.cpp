// The window's shelf requests against a real web server on 127.0.0.1 and the real curl: a
// recipe whose server never answers holds a request no longer than its budget.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "apps.h"
#include "catalogue_fixtures.h"
#include "local_web_server.h"
#include "runner.h"
#include "shelf.h"
#include "test_folder.h"
#include "window_fakes.h"
#include "workers.h"

namespace zelk {
namespace {

using namespace std::chrono_literals;

// The test uses a real SystemRunner, the real clock and a 2-second shelf_budget, so the budget
// limits an actual wait. silent-pad.yaml is listed on the shelf but never put on the server. The
// expectations show that its fetch is refused for no answer in time, and that notes.yaml, listed
// after it, is left out as not fetched.
TEST(ShelfBudget, ARecipeThatNeverAnswersEndsWithTheBudgetAndWhatCameAfterItIsLeftOut) {
  LocalWebServer server;
  TestFolder folder;
  FakeWorkerWorld world{folder.path()};
  const std::string shelf = server.address("shelf.yaml");
  server.put("shelf.yaml", "shelf: 1\nname: Slow\nrecipes:\n  - silent-pad.yaml\n  - notes.yaml\n");
  server.put("notes.yaml", sample_recipe("notes", "Notes", 34567));
  write_shelf_addresses(folder.path(), std::vector<std::string>{shelf}).value();
  // The fake world's services are copied, so the real runner, the clock and the budget below
  // change only this test's copy.
  auto services = std::make_shared<WorkerServices>(*world.services());
  services->runner = std::make_shared<SystemRunner>(SystemRunner::hidden);
  services->now = [] { return std::chrono::system_clock::now(); };
  services->shelf_budget = 2s;
  RecordingProxy proxy;
  const RecipeCatalogue catalogue = load_catalogue(folder.path());

  run_shelf_work(proxy, *services, catalogue, std::nullopt, 7);

  const auto events = proxy.events();
  // Exactly two events are expected: the fetch notice for the shelf's address, then one
  // ShelvesRead that carries both offers and the budget problem.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<ShelfFetching>(events[0]).address, shelf);
  const auto& read = std::get<ShelvesRead>(events[1]);
  EXPECT_EQ(read.problem, "1 shelf or recipe was not fetched: the shelves took more than 2 seconds in all. Press "
                          "\"Look again\" later to fetch them.");
  ASSERT_EQ(read.shelves.size(), 1u);
  // If the offer count is wrong, the shelf's own error, if it has one, is printed with the
  // failure.
  ASSERT_EQ(read.shelves[0].offers.size(), 2u) << read.shelves[0].error.value_or("");
  EXPECT_EQ(read.shelves[0].offers[0].state, ShelfOffer::State::Refused);
  EXPECT_EQ(read.shelves[0].offers[0].message,
            server.address("silent-pad.yaml") + " could not be fetched (no answer in time).");
  // The recipe after the one that used up the budget is not fetched at all; its offer only says
  // when to try again.
  EXPECT_EQ(read.shelves[0].offers[1].message,
            "Not fetched: the shelves took more than 2 seconds in all. Try again later: zelk shelf");
}

}  // namespace
}  // namespace zelk
