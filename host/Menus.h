// The simulator's menus: the Plugins menu, items appended to menus, submenus hung on
// items, and the pilot choosing an item.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "MenuIndices.h"
#include "Status.h"
#include "XPlaneApi.h"

namespace kestova::host {

class Recorder;
struct Menu;

struct MenuItem {
    std::string name;
    void* ref = nullptr;
    Menu* submenu = nullptr;
    int owner = 0;  // the plug-in that appended it (Menus::plugin()), 0 for the others'
};

struct Menu {
    int id = 0;  // 1, 2, ... for the plug-in's menus; 0 for the simulator's own
    bool madeByPlugin = false;
    std::string name;
    XPLMMenuHandler_f handler = nullptr;
    void* menuRef = nullptr;
    std::vector<MenuItem> items;
    bool destroyed = false;
};

// How many other plug-ins' items a simulator's Plugins menu holds before one more plug-in
// loads, unless a test or scenario says otherwise: a running simulator's menu is never
// empty, so an index the plug-in did not get from XPLMAppendMenuItem names another's item.
constexpr int kDefaultOtherPlugins = 3;

class Menus {
  public:
    explicit Menus(Recorder& recorder);

    Menu* pluginsMenu() { return plugins_; }
    // Menus the plug-in created and has not destroyed.
    std::vector<const Menu*> liveMenusOfPlugin() const;

    // The SDK side; misuse (an unknown or destroyed menu, a parent item that does not
    // exist, a menu without a title) is a host error. Item indices count as the mode says.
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

    // A handle's menu (destroyed ones too), or null for one the host never gave out.
    Menu* lookup(const void* handle);
    std::string label(const void* handle);
    // The live submenu hung on a Plugins-menu item with this name, if any.
    Menu* findSubmenu(const std::string& itemName);
    // Whether the Plugins-menu items a pilot names by this label are only ones whose
    // submenus were destroyed: what a stopped plug-in leaves behind.
    bool leftBehind(const std::string& label) const;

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

    Recorder& recorder_;
    std::deque<Menu> menus_;
    Menu* plugins_ = nullptr;
    int pluginMenus_ = 0;  // menus the plug-in created, for their labels
    MenuIndices indices_ = MenuIndices::Shared;
    int plugin_ = 1;
};

}  // namespace kestova::host
