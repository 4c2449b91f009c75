// The simulator's menus: the Plugins menu, items appended to menus, submenus hung on
// items, and the pilot choosing an item.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "HandleSpace.h"
#include "MenuIndices.h"
#include "Status.h"
#include "XPlaneApi.h"

namespace kestova::host {

class Recorder;
struct Menu;

struct MenuItem {
    std::string name;
    void* ref = nullptr;
    Menu* submenu = nullptr;        // the live submenu hung on it, if any
    bool submenuDestroyed = false;  // one hung on it was destroyed, and none hangs there now
    int owner = 0;  // the plug-in that appended it (Menus::plugin()), 0 for the others'

    // What a stopped plug-in leaves behind: an item whose submenu was destroyed.
    bool leftBehind() const { return submenu == nullptr && submenuDestroyed; }
};

// What Menus keeps beside a menu's items so that nothing has to walk them all: every stop
// leaves one more item behind in the Plugins menu, and a look-up by label, a listing or an
// append costs what the items that stand there cost, not what a long flight left behind.
struct MenuIndex {
    struct Label {
        std::size_t newest = 0;             // the last item of the label
        std::size_t leftBehind = 0;         // how many of its items are left behind
        std::set<std::size_t> withSubmenu;  // those with a live submenu
    };
    struct LeftBehind {
        std::size_t first = 0;  // the first of them, where they are listed
        std::size_t count = 0;
    };
    std::unordered_map<std::string, Label> byLabel;      // by labelKey()
    std::map<std::string, LeftBehind> leftBehindByName;  // by the items' very names
    std::set<std::size_t> standing;                      // every item not left behind
    std::unordered_map<int, std::vector<std::size_t>> byOwner;
};

struct Menu {
    int id = 0;  // 1, 2, ... for the plug-in's menus; 0 for the simulator's own
    bool madeByPlugin = false;
    void* handle = nullptr;  // what the plug-in knows it by
    std::string name;
    XPLMMenuHandler_f handler = nullptr;
    void* menuRef = nullptr;
    std::vector<MenuItem> items;  // only ever appended to: an index names one item for good
    MenuIndex index;
    // The item it hangs on, for a submenu.
    Menu* parent = nullptr;
    std::size_t parentItem = 0;
};

// One line of a menu as a pilot reads it (Menus::listing).
struct MenuEntry {
    const MenuItem* item = nullptr;
    std::size_t leftBehind = 0;  // for items left behind: how many of that name, listed once
};

// How many other plug-ins' items a simulator's Plugins menu holds before one more plug-in
// loads, unless a test or scenario says otherwise: a running simulator's menu is never
// empty, so an index the plug-in did not get from XPLMAppendMenuItem names another's item.
constexpr int kDefaultOtherPlugins = 3;

class Menus {
  public:
    explicit Menus(Recorder& recorder);

    Menu* pluginsMenu() { return plugins_; }
    const Menu* pluginsMenu() const { return plugins_; }
    // Menus the plug-in created and has not destroyed, oldest first.
    std::vector<const Menu*> liveMenusOfPlugin() const;

    // The SDK side; misuse (an unknown or destroyed menu, a parent item that does not
    // exist, a menu without a title) is a host error. Item indices count as the mode says.
    // A destroyed menu is forgotten at once: its handle alone tells it from one the host
    // never gave out (HandleSpace).
    int append(void* menu, const char* name, void* ref);
    void* create(const char* name, void* parent, int parentItem, XPLMMenuHandler_f handler,
                 void* menuRef);
    void destroy(void* menu);

    // The pilot picks an item by its labels from the Plugins menu down, e.g.
    // "Kestova/Control Panel", each label in any case and with blanks at either end
    // ignored, as rows are named. Fails with why it could not.
    Status choose(const std::string& path);
    // Calls a live menu's handler with any item reference, as a misbehaving host might.
    void callHandler(const Menu& menu, void* itemRef);

    // A handle's live menu, or null for a destroyed one or one the host never gave out.
    Menu* lookup(const void* handle);
    // How the log names a menu, a destroyed one's too.
    std::string label(const void* handle);
    // The live submenu hung on the newest Plugins-menu item with this very name, if any.
    Menu* findSubmenu(const std::string& itemName);
    // Whether the Plugins-menu items a pilot names by this label are only ones whose
    // submenus were destroyed: what a stopped plug-in leaves behind.
    bool leftBehind(const std::string& label) const;
    // The menu's items in order, but that the items left behind stand once for each name,
    // where the first of them is, with how many there are.
    std::vector<MenuEntry> listing(const Menu& menu) const;

    // The Plugins menu with `otherPlugins` items of other plug-ins ("Other 1" ...), each
    // with its submenu ("Settings"), and no menu of the plug-in.
    void clear(int otherPlugins = kDefaultOtherPlugins, MenuIndices indices = MenuIndices::Shared);
    MenuIndices indices() const { return indices_; }

    // Which plug-in the SDK calls come from: 1 for the first one loaded, a new one after
    // each unload (a reloaded plug-in is another plug-in to the simulator).
    int plugin() const { return plugin_; }
    void nextPlugin() { ++plugin_; }

  private:
    Menu* liveMenu(const void* handle, const char* operation);
    // The item a plug-in's index names in the menu, or null.
    MenuItem* itemAt(Menu& menu, int index);
    // The index kept as items come, get a submenu and are left behind.
    std::size_t addItem(Menu& menu, MenuItem item);
    void hang(Menu& menu, std::size_t item, Menu& submenu);
    void leaveBehind(Menu& menu, std::size_t item);
    Menu& simulatorMenu(const std::string& name);

    Recorder& recorder_;
    std::deque<Menu> simulatorMenus_;  // the Plugins menu and other plug-ins': for the flight
    std::map<const void*, Menu*> simulatorByHandle_;
    HandleSpace handles_;                                       // for the plug-in's menus
    std::map<std::size_t, std::unique_ptr<Menu>> pluginMenus_;  // live ones, by handle number
    Menu* plugins_ = nullptr;
    MenuIndices indices_ = MenuIndices::Shared;
    int plugin_ = 1;
};

}  // namespace kestova::host
