// The Linux web view's context menu: only the editing entries stay (runs in the framework test
// program, on its private display).

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <vector>

#include "linux/web_view_gtk.hpp"

namespace fw {
namespace {

// Builds a menu in list order, so a test can write it as one flat list in which the "no action"
// value stands for a separator; actions_of reads it back by the same rule. The caller owns the
// returned menu and releases it with g_object_unref. The items need no release of their own, as
// the menu takes over their floating references when they are appended.
WebKitContextMenu* menu_of(const std::vector<WebKitContextMenuAction>& actions) {
    WebKitContextMenu* menu = webkit_context_menu_new();
    for (auto action : actions) {
        webkit_context_menu_append(menu, action == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION
                                             ? webkit_context_menu_item_new_separator()
                                             : webkit_context_menu_item_new_from_stock_action(action));
    }
    return menu;
}

std::vector<WebKitContextMenuAction> actions_of(WebKitContextMenu* menu) {
    std::vector<WebKitContextMenuAction> out;
    // The list belongs to the menu, so it is walked but not freed.
    for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
        auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
        out.push_back(webkit_context_menu_item_is_separator(entry)
                          ? WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION
                          : webkit_context_menu_item_get_stock_action(entry));
    }
    return out;
}

constexpr auto kSeparator = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;

TEST(WebViewContextMenu, OnAPageOnlyNavigationIsOfferedAndNoMenuShows) {
    WebKitContextMenu* menu =
        menu_of({WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
                 WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD, kSeparator,
                 WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT});
    // The menu is changed in place, and true means that nothing is left to show. The separator has
    // to go as well: left alone between two removed groups, it would make the list below
    // non-empty.
    EXPECT_TRUE(keep_editing_entries(menu));
    EXPECT_TRUE(actions_of(menu).empty());
    g_object_unref(menu);
}

TEST(WebViewContextMenu, InATextFieldTheEditingEntriesStayAndNavigationGoes) {
    WebKitContextMenu* menu = menu_of(
        {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_RELOAD, kSeparator,
         WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
         WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_DELETE, kSeparator,
         WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
         WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, kSeparator,
         WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, kSeparator,
         WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, WEBKIT_CONTEXT_MENU_ACTION_STOP});
    // Fifteen entries go in and eight stay. The separator after Reload would now come first, so it
    // goes too. The two around the link entries become neighbours once those are removed, and
    // shrink to one.
    EXPECT_FALSE(keep_editing_entries(menu));
    EXPECT_EQ(actions_of(menu),
              (std::vector<WebKitContextMenuAction>{
                  WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
                  WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_DELETE, kSeparator,
                  WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, kSeparator,
                  WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI}));
    g_object_unref(menu);
}

}  // namespace
}  // namespace fw
