#include "Menus.h"

#include <algorithm>

#include "Recorder.h"
#include "Text.h"

namespace kestova::host {

namespace {

// What another plug-in's menu does when chosen, as far as this simulator cares: nothing.
void otherPluginHandler(void*, void*) {}

}  // namespace

Menus::Menus(Recorder& recorder) : recorder_(recorder) {
    clear();
}

void Menus::clear(int otherPlugins, MenuIndices indices) {
    menus_.clear();
    pluginMenus_ = 0;
    indices_ = indices;
    plugin_ = 1;
    plugins_ = &menus_.emplace_back();
    plugins_->name = "Plugins";
    for (int i = 1; i <= otherPlugins; ++i) {
        std::string name = "Other " + std::to_string(i);
        Menu& submenu = menus_.emplace_back();
        submenu.name = name;
        submenu.handler = otherPluginHandler;
        submenu.items.push_back(MenuItem{"Settings", nullptr, nullptr, -i});
        plugins_->items.push_back(MenuItem{name, nullptr, &submenu, -i});
    }
}

std::vector<const Menu*> Menus::liveMenusOfPlugin() const {
    std::vector<const Menu*> live;
    for (const Menu& menu : menus_) {
        if (menu.madeByPlugin && !menu.destroyed) {
            live.push_back(&menu);
        }
    }
    return live;
}

Menu* Menus::lookup(const void* handle) {
    for (Menu& menu : menus_) {
        if (&menu == handle) {
            return &menu;
        }
    }
    return nullptr;
}

std::string Menus::label(const void* handle) {
    if (handle == nullptr) {
        return "null";
    }
    const Menu* menu = lookup(handle);
    if (menu == nullptr) {
        return "unknown";
    }
    if (menu == plugins_) {
        return "plugins";
    }
    return menu->madeByPlugin ? "menu" + std::to_string(menu->id) : "the menu of " + menu->name;
}

Menu* Menus::liveMenu(const void* handle, const char* operation) {
    Menu* menu = lookup(handle);
    if (menu == nullptr) {
        recorder_.error(std::string(operation) + ": unknown menu");
        return nullptr;
    }
    if (menu->destroyed) {
        recorder_.error(std::string(operation) + ": " + label(handle) + " was destroyed");
        return nullptr;
    }
    return menu;
}

int Menus::append(void* handle, const char* name, void* ref) {
    Menu* menu = liveMenu(handle, "XPLMAppendMenuItem");
    if (menu == nullptr) {
        return -1;
    }
    if (name == nullptr) {
        recorder_.error("XPLMAppendMenuItem: null name");
        return -1;
    }
    menu->items.push_back(MenuItem{name, ref, nullptr, plugin_});
    if (indices_ == MenuIndices::Shared) {
        return static_cast<int>(menu->items.size()) - 1;
    }
    return static_cast<int>(
               std::count_if(menu->items.begin(), menu->items.end(),
                             [&](const MenuItem& item) { return item.owner == plugin_; })) -
           1;
}

MenuItem* Menus::itemAt(Menu& menu, int index) {
    if (index < 0) {
        return nullptr;
    }
    int seen = 0;
    for (MenuItem& item : menu.items) {
        if (indices_ == MenuIndices::Shared || item.owner == plugin_) {
            if (seen++ == index) {
                return &item;
            }
        }
    }
    return nullptr;
}

void* Menus::create(const char* name, void* parentHandle, int parentItem, XPLMMenuHandler_f handler,
                    void* menuRef) {
    // XPLMMenus.h: a valid, non-empty title even for a submenu, where it is not shown.
    if (name == nullptr || name[0] == '\0') {
        recorder_.error(
            "XPLMCreateMenu: a menu needs a title that is not empty, even as a "
            "submenu");
        return nullptr;
    }
    Menu* parent = liveMenu(parentHandle, "XPLMCreateMenu");
    if (parent == nullptr) {
        return nullptr;
    }
    MenuItem* found = itemAt(*parent, parentItem);
    if (found == nullptr) {
        recorder_.error("XPLMCreateMenu: " + label(parent) + " has no item " +
                        std::to_string(parentItem) +
                        (indices_ == MenuIndices::Sandboxed ? " of this plug-in" : ""));
        return nullptr;
    }
    MenuItem& item = *found;
    if (item.submenu != nullptr && !item.submenu->destroyed) {
        recorder_.error("XPLMCreateMenu: item " + std::to_string(parentItem) + " of " +
                        label(parent) + ", " + quote(item.name.c_str()) +
                        ", already has a submenu");
        return nullptr;
    }
    Menu& menu = menus_.emplace_back();
    menu.id = ++pluginMenus_;
    menu.madeByPlugin = true;
    menu.name = name;
    menu.handler = handler;
    menu.menuRef = menuRef;
    item.submenu = &menu;
    return &menu;
}

void Menus::destroy(void* handle) {
    Menu* menu = liveMenu(handle, "XPLMDestroyMenu");
    if (menu == nullptr) {
        return;
    }
    if (menu == plugins_) {
        recorder_.error("XPLMDestroyMenu: the Plugins menu is the simulator's");
        return;
    }
    if (!menu->madeByPlugin) {
        recorder_.error("XPLMDestroyMenu: " + label(handle) + " is another plug-in's");
        return;
    }
    // Submenus go with their menu.
    std::vector<Menu*> pending{menu};
    while (!pending.empty()) {
        Menu* doomed = pending.back();
        pending.pop_back();
        doomed->destroyed = true;
        for (MenuItem& item : doomed->items) {
            if (item.submenu != nullptr && !item.submenu->destroyed) {
                pending.push_back(item.submenu);
            }
        }
    }
}

Menu* Menus::findSubmenu(const std::string& itemName) {
    for (auto item = plugins_->items.rbegin(); item != plugins_->items.rend(); ++item) {
        if (item->name == itemName && item->submenu != nullptr && !item->submenu->destroyed) {
            return item->submenu;
        }
    }
    return nullptr;
}

bool Menus::leftBehind(const std::string& label) const {
    bool destroyed = false;
    for (const MenuItem& item : plugins_->items) {
        if (sameLabel(label, item.name) && item.submenu != nullptr) {
            if (!item.submenu->destroyed) {
                return false;
            }
            destroyed = true;
        }
    }
    return destroyed;
}

Status Menus::choose(const std::string& path) {
    std::vector<std::string> labels = splitOn(path, '/');
    Menu* menu = plugins_;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const MenuItem* found = nullptr;
        bool named = false, submenuDestroyed = false;
        bool last = i + 1 == labels.size();
        for (const MenuItem& item : menu->items) {
            if (!sameLabel(labels[i], item.name)) {
                continue;
            }
            named = true;
            submenuDestroyed =
                submenuDestroyed || (item.submenu != nullptr && item.submenu->destroyed);
            if (last || (item.submenu != nullptr && !item.submenu->destroyed)) {
                found = &item;
            }
        }
        if (found == nullptr) {
            // The item may be there without what the path goes on into.
            std::string label = quotedExcerpt(trimmed(labels[i]));
            std::string in =
                menu == plugins_ ? std::string("the Plugins menu") : quotedExcerpt(menu->name);
            if (submenuDestroyed) {
                return Status::failed("the submenu of " + label + " in " + in + " was destroyed");
            }
            return Status::failed(named ? label + " in " + in + " has no submenu"
                                        : "no menu item " + label + " in " + in);
        }
        if (last) {
            if (menu->handler == nullptr) {
                return Status::failed(quotedExcerpt(trimmed(labels[i])) + " has no handler");
            }
            menu->handler(menu->menuRef, found->ref);
            return {};
        }
        menu = found->submenu;
    }
    return Status::failed("empty menu path");
}

void Menus::callHandler(const Menu& menu, void* itemRef) {
    if (menu.destroyed || menu.handler == nullptr) {
        recorder_.error("menu handler called on a menu without one");
        return;
    }
    menu.handler(menu.menuRef, itemRef);
}

}  // namespace kestova::host
