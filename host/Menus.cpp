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

Menu& Menus::simulatorMenu(const std::string& name) {
    Menu& menu = simulatorMenus_.emplace_back();
    menu.handle = &menu;
    menu.name = name;
    simulatorByHandle_.emplace(menu.handle, &menu);
    return menu;
}

void Menus::clear(int otherPlugins, MenuIndices indices) {
    pluginMenus_.clear();
    handles_.restart();
    simulatorByHandle_.clear();
    simulatorMenus_.clear();
    indices_ = indices;
    plugin_ = 1;
    plugins_ = &simulatorMenu("Plugins");
    for (int i = 1; i <= otherPlugins; ++i) {
        std::string name = "Other " + std::to_string(i);
        Menu& submenu = simulatorMenu(name);
        submenu.handler = otherPluginHandler;
        addItem(submenu, MenuItem{"Settings", nullptr, nullptr, false, -i});
        std::size_t item = addItem(*plugins_, MenuItem{name, nullptr, nullptr, false, -i});
        hang(*plugins_, item, submenu);
    }
}

std::size_t Menus::addItem(Menu& menu, MenuItem item) {
    std::size_t at = menu.items.size();
    MenuIndex& index = menu.index;
    index.byLabel[labelKey(item.name)].newest = at;
    index.byOwner[item.owner].push_back(at);
    index.standing.insert(at);
    menu.items.push_back(std::move(item));
    return at;
}

void Menus::hang(Menu& menu, std::size_t at, Menu& submenu) {
    MenuItem& item = menu.items[at];
    MenuIndex::Label& label = menu.index.byLabel[labelKey(item.name)];
    if (item.leftBehind()) {
        --label.leftBehind;
        auto group = menu.index.leftBehindByName.find(item.name);
        if (--group->second.count == 0) {
            menu.index.leftBehindByName.erase(group);
        } else if (group->second.first == at) {
            // The next one of the name is listed in its place; rare enough to look for.
            std::size_t next = at + 1;
            while (!(menu.items[next].leftBehind() && menu.items[next].name == item.name)) {
                ++next;
            }
            group->second.first = next;
        }
        menu.index.standing.insert(at);
    }
    item.submenu = &submenu;
    item.submenuDestroyed = false;
    label.withSubmenu.insert(at);
    submenu.parent = &menu;
    submenu.parentItem = at;
}

void Menus::leaveBehind(Menu& menu, std::size_t at) {
    MenuItem& item = menu.items[at];
    item.submenu = nullptr;
    item.submenuDestroyed = true;
    MenuIndex::Label& label = menu.index.byLabel[labelKey(item.name)];
    label.withSubmenu.erase(at);
    ++label.leftBehind;
    menu.index.standing.erase(at);
    MenuIndex::LeftBehind& group = menu.index.leftBehindByName[item.name];
    group.first = group.count == 0 ? at : std::min(group.first, at);
    ++group.count;
}

std::vector<const Menu*> Menus::liveMenusOfPlugin() const {
    std::vector<const Menu*> live;
    for (const auto& [number, menu] : pluginMenus_) {
        live.push_back(menu.get());
    }
    return live;
}

Menu* Menus::lookup(const void* handle) {
    if (std::size_t number = handles_.number(handle); number != 0) {
        auto it = pluginMenus_.find(number);
        return it == pluginMenus_.end() ? nullptr : it->second.get();
    }
    auto it = simulatorByHandle_.find(handle);
    return it == simulatorByHandle_.end() ? nullptr : it->second;
}

std::string Menus::label(const void* handle) {
    if (handle == nullptr) {
        return "null";
    }
    if (std::size_t number = handles_.number(handle); number != 0) {
        return "menu" + std::to_string(number);
    }
    const Menu* menu = lookup(handle);
    if (menu == nullptr) {
        return "unknown";
    }
    return menu == plugins_ ? "plugins" : "the menu of " + menu->name;
}

Menu* Menus::liveMenu(const void* handle, const char* operation) {
    Menu* menu = lookup(handle);
    if (menu != nullptr) {
        return menu;
    }
    recorder_.error(std::string(operation) + ": " +
                    (handles_.number(handle) != 0 ? label(handle) + " was destroyed"
                                                  : std::string("unknown menu")));
    return nullptr;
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
    std::size_t at = addItem(*menu, MenuItem{name, ref, nullptr, false, plugin_});
    if (indices_ == MenuIndices::Shared) {
        return static_cast<int>(at);
    }
    return static_cast<int>(menu->index.byOwner[plugin_].size()) - 1;
}

MenuItem* Menus::itemAt(Menu& menu, int index) {
    if (index < 0) {
        return nullptr;
    }
    auto at = static_cast<std::size_t>(index);
    if (indices_ == MenuIndices::Shared) {
        return at < menu.items.size() ? &menu.items[at] : nullptr;
    }
    auto own = menu.index.byOwner.find(plugin_);
    if (own == menu.index.byOwner.end() || at >= own->second.size()) {
        return nullptr;
    }
    return &menu.items[own->second[at]];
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
        recorder_.error("XPLMCreateMenu: " + label(parent->handle) + " has no item " +
                        std::to_string(parentItem) +
                        (indices_ == MenuIndices::Sandboxed ? " of this plug-in" : ""));
        return nullptr;
    }
    if (found->submenu != nullptr) {
        recorder_.error("XPLMCreateMenu: item " + std::to_string(parentItem) + " of " +
                        label(parent->handle) + ", " + quote(found->name.c_str()) +
                        ", already has a submenu");
        return nullptr;
    }
    void* handle = handles_.next();
    if (handle == nullptr) {
        recorder_.error("XPLMCreateMenu: the host has given out all its " +
                        std::to_string(handles_.capacity()) + " menu handles of this flight");
        return nullptr;
    }
    std::size_t number = handles_.number(handle);
    auto owned = std::make_unique<Menu>();
    Menu& menu = *owned;
    pluginMenus_.emplace(number, std::move(owned));
    menu.id = static_cast<int>(number);
    menu.madeByPlugin = true;
    menu.handle = handle;
    menu.name = name;
    menu.handler = handler;
    menu.menuRef = menuRef;
    hang(*parent, static_cast<std::size_t>(found - parent->items.data()), menu);
    return handle;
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
    // Its item is left behind; its submenus go with it, and their items with them.
    leaveBehind(*menu->parent, menu->parentItem);
    std::vector<Menu*> doomed{menu};
    for (std::size_t i = 0; i < doomed.size(); ++i) {
        for (const MenuItem& item : doomed[i]->items) {
            if (item.submenu != nullptr) {
                doomed.push_back(item.submenu);
            }
        }
    }
    for (Menu* gone : doomed) {
        pluginMenus_.erase(static_cast<std::size_t>(gone->id));
    }
}

Menu* Menus::findSubmenu(const std::string& itemName) {
    auto label = plugins_->index.byLabel.find(labelKey(itemName));
    if (label == plugins_->index.byLabel.end()) {
        return nullptr;
    }
    const std::set<std::size_t>& withSubmenu = label->second.withSubmenu;
    for (auto at = withSubmenu.rbegin(); at != withSubmenu.rend(); ++at) {
        if (plugins_->items[*at].name == itemName) {
            return plugins_->items[*at].submenu;
        }
    }
    return nullptr;
}

bool Menus::leftBehind(const std::string& label) const {
    auto found = plugins_->index.byLabel.find(labelKey(label));
    return found != plugins_->index.byLabel.end() && found->second.leftBehind != 0 &&
           found->second.withSubmenu.empty();
}

std::vector<MenuEntry> Menus::listing(const Menu& menu) const {
    std::vector<MenuEntry> groups;
    for (const auto& [name, group] : menu.index.leftBehindByName) {
        groups.push_back(MenuEntry{&menu.items[group.first], group.count});
    }
    auto first = [&](const MenuEntry& entry) {
        return static_cast<std::size_t>(entry.item - menu.items.data());
    };
    std::sort(groups.begin(), groups.end(),
              [&](const MenuEntry& a, const MenuEntry& b) { return first(a) < first(b); });
    std::vector<MenuEntry> entries;
    auto group = groups.begin();
    for (std::size_t at : menu.index.standing) {
        for (; group != groups.end() && first(*group) < at; ++group) {
            entries.push_back(*group);
        }
        entries.push_back(MenuEntry{&menu.items[at], 0});
    }
    entries.insert(entries.end(), group, groups.end());
    return entries;
}

Status Menus::choose(const std::string& path) {
    std::vector<std::string> labels = splitOn(path, '/');
    Menu* menu = plugins_;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        bool last = i + 1 == labels.size();
        auto named = menu->index.byLabel.find(labelKey(labels[i]));
        const MenuItem* found = nullptr;
        if (named != menu->index.byLabel.end()) {
            const MenuIndex::Label& label = named->second;
            if (last) {
                found = &menu->items[label.newest];
            } else if (!label.withSubmenu.empty()) {
                found = &menu->items[*label.withSubmenu.rbegin()];
            }
        }
        if (found == nullptr) {
            // The item may be there without what the path goes on into.
            std::string label = quotedExcerpt(trimmed(labels[i]));
            std::string in =
                menu == plugins_ ? std::string("the Plugins menu") : quotedExcerpt(menu->name);
            if (named != menu->index.byLabel.end() && named->second.leftBehind != 0) {
                return Status::failed("the submenu of " + label + " in " + in + " was destroyed");
            }
            return Status::failed(named != menu->index.byLabel.end()
                                      ? label + " in " + in + " has no submenu"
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
    if (menu.handler == nullptr) {
        recorder_.error("menu handler called on a menu without one");
        return;
    }
    menu.handler(menu.menuRef, itemRef);
}

}  // namespace kestova::host
