/*
 * Builds the tray menu model from a recipe catalogue and keeps its items in step with the app
 * entries and the status text. reload_apps is the main path: it reads the catalogue, builds a
 * fresh menu and entries, copies each kept app's state over by recipe id, sets each submenu, then
 * swaps everything into the WindowApp and starts a refresh. The status item shows whichever wins
 * between the note and the runtime line. The indices stored in entries and in WindowApp point into
 * the menu built with them, so they are replaced together.
 */
#include "tray_menu.h"

#include <utility>

#include "worker_starts.h"

namespace zelk {

namespace {

// Positions inside each app submenu. They must match the order app_submenu pushes its items.
constexpr std::size_t open_item = 0;
constexpr std::size_t stop_item = 1;
constexpr std::size_t address_item = 3;

MenuItem item(std::string id, std::string text, bool enabled = true) {
  return MenuItem{MenuItem::Kind::Item, std::move(id), std::move(text), enabled, {}};
}

MenuItem separator() { return MenuItem{MenuItem::Kind::Separator, {}, {}, true, {}}; }

// The submenu starts as the bare name with open and stop disabled, and the address item is empty,
// disabled and has no id. update_app_menu and show_address fill these in later.
MenuItem app_submenu(const Recipe& recipe) {
  MenuItem submenu{MenuItem::Kind::Submenu, {}, recipe.name, true, {}};
  submenu.items = {item("open:" + recipe.id, "Start and open", false), item("stop:" + recipe.id, "Stop", false),
                   separator(), item({}, {}, false)};
  return submenu;
}

}  // namespace

SharedCatalogue read_window_catalogue(const std::optional<std::filesystem::path>& home) {
  // Without a data folder, the catalogue is the built-in recipes with no notices.
  if (!home) return std::make_shared<const RecipeCatalogue>(RecipeCatalogue{builtin_recipes(), {}});
  return std::make_shared<const RecipeCatalogue>(load_catalogue(*home));
}

TrayBuild build_tray_menu(const SharedCatalogue& catalogue, std::string_view status_text) {
  TrayBuild build;
  std::vector<MenuItem>& items = build.menu.items;
  items.push_back(item({}, program_title(), false));
  items.push_back(item("window", "Open the Zelk"));
  items.push_back(separator());
  for (std::size_t i = 0; i < catalogue->recipes.size(); ++i) {
    AppEntry entry;
    entry.recipe = shared_recipe(catalogue, i);
    // The index is taken before the push, so it names the submenu itself. For example, title,
    // "Open the Zelk" and the separator take 0 to 2, so the first recipe's submenu is at 3.
    entry.submenu = items.size();
    items.push_back(app_submenu(*entry.recipe));
    build.entries.push_back(std::move(entry));
  }
  items.push_back(separator());
  // With two recipes at 3 and 4 and the separator at 5, the status item is 6. Refresh and data
  // follow at 7 and 8, so the update item is 9.
  build.status_item = items.size();
  items.push_back(item({}, tray_line(status_text), false));
  items.push_back(item("refresh", "Refresh"));
  items.push_back(item("data", "Open the data folder"));
  build.update_item = items.size();
  items.push_back(item("update", "Look for a newer version"));
  items.push_back(separator());
  items.push_back(item("quit", "Quit (apps keep running)"));
  return build;
}

void update_app_menu(TrayMenu& menu, const AppEntry& entry) {
  MenuItem& submenu = menu.items.at(entry.submenu);
  std::optional<std::string> word = app_status_word(entry.status, entry.busy);
  // Without a word for the current state, the last known state is shown instead.
  if (!word && entry.last_known) word = unknown_status_word(entry.last_known);
  submenu.text = word ? entry.recipe->name + "  -  " + *word : entry.recipe->name;
  MenuItem& open = submenu.items.at(open_item);
  open.text = open_label(entry.status);
  // An app whose state is not known is not started: it may be another runtime that answers.
  open.enabled = !entry.busy && !entry.state_lost;
  submenu.items.at(stop_item).enabled = !entry.busy && can_stop(entry.status);
}

void show_address(TrayMenu& menu, const AppEntry& entry) {
  menu.items.at(entry.submenu).items.at(address_item).text = entry.address;
}

void set_status_line(WindowApp& app, std::string text) {
  // A menu item is one short line; the page shows the whole text.
  app.menu.items.at(app.status_item).text = tray_line(text);
  app.status_line = std::move(text);
}

void set_status_note(WindowApp& app, std::string text) {
  // The note keeps a copy, because the text is then moved into the status line.
  app.status_note = text;
  set_status_line(app, std::move(text));
}

void clear_status_note(WindowApp& app) {
  app.status_note.reset();
  set_status_line(app, app.runtime_line);
}

void set_runtime_line(WindowApp& app, std::string text) {
  app.runtime_line = std::move(text);
  // A standing note keeps the line, while the runtime line is still stored for clear_status_note.
  set_status_line(app, app.status_note ? *app.status_note : app.runtime_line);
}

void retitle_update_item(WindowApp& app) {
  const ItemLook look = update_item_text(app.update);
  MenuItem& update = app.menu.items.at(app.update_item);
  update.text = look.text;
  update.enabled = look.enabled;
}

void reload_apps(WindowApp& app, WindowSeams& seams) {
  // The state is taken before the reading: a change between them is seen again later.
  app.recipes_state = recipes_folder_state(seams.home());
  SharedCatalogue catalogue = read_window_catalogue(seams.home());
  TrayBuild build = build_tray_menu(catalogue, app.status_line);
  for (AppEntry& entry : build.entries) {
    // Entries are matched by recipe id. New recipes keep default state, and entries of recipes no
    // longer in the catalogue are dropped when app.entries is replaced below.
    if (const AppEntry* old = find_entry(app, entry.recipe->id)) {
      entry.status = old->status;
      entry.last_known = old->last_known;
      entry.state_lost = old->state_lost;
      entry.containers = old->containers;
      entry.busy = old->busy;
      entry.finished = old->finished;
      entry.clear_from = old->clear_from;
      entry.message = old->message;
      entry.address = old->address;
      show_address(build.menu, entry);
    }
    update_app_menu(build.menu, entry);
  }
  app.menu = std::move(build.menu);
  app.entries = std::move(build.entries);
  app.status_item = build.status_item;
  app.update_item = build.update_item;
  app.catalogue = std::move(catalogue);
  // This runs after the swap, so update_item points into the new menu.
  retitle_update_item(app);
  // The first notice (an added recipe that is not used) holds until the user acts, as at the
  // start; a caller's own outcome, set after the reload, takes its place.
  if (!app.catalogue->notices.empty()) set_status_note(app, first_line(app.catalogue->notices.front()));
  // The refresh reads states for the new entries.
  start_refresh(app, seams);
}

}  // namespace zelk
