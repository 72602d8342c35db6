/*
 * menu_test.cpp - menus built from tables of (flags, command id), each
 * item's text the resource text of its id.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include "orvlib.h"
#include "orvlib_test.h"

namespace {

// Every test here runs with ORV32 loaded and set as the resource module, so the menu functions and
// GetResourceString draw on the same texts. The checks therefore compare the two with each other
// and hold no literal copy of a resource text.
class Menus : public ::testing::Test {
protected:
    void SetUp() override
    {
        hModule = LoadLocalLibrary(0, "ORV32", "", GetModuleHandleA(NULL));
        ASSERT_NE(hModule, (HMODULE)NULL);
        SetResourceModule(hModule);
    }
    void TearDown() override
    {
        // The library lets go of the module before it is freed, otherwise it would keep a handle
        // to an unloaded module.
        SetResourceModule(NULL);
        FreeLibrary(hModule);
    }

    // A separator, or a position that does not exist, gives a count of 0 and so an empty string.
    // The buffer is not initialised, which is why the string is built from the count.
    static std::string ItemText(HMENU hMenu, UINT uPos)
    {
        char sz[256];
        int cch = GetMenuStringA(hMenu, uPos, sz, sizeof(sz), MF_BYPOSITION);
        return std::string(sz, cch > 0 ? cch : 0);
    }
    // Asked by position (the TRUE), because both separators of kPopup carry id 0 and an id could
    // not tell them apart.
    static bool IsSeparator(HMENU hMenu, UINT uPos)
    {
        MENUITEMINFOA mii;
        ZeroMemory(&mii, sizeof(mii));
        mii.cbSize = sizeof(mii);
        mii.fMask = MIIM_FTYPE;
        return GetMenuItemInfoA(hMenu, uPos, TRUE, &mii) && (mii.fType & MFT_SEPARATOR);
    }
    /* The six items of kPopup, in order, each with its resource text. */
    static void ExpectPopupItems(HMENU hMenu)
    {
        // 0 stands for a separator. The list repeats kPopup by hand, so a change to either needs
        // the same change in the other.
        const UINT ids[] = { 6401, 6402, 0, 6403, 0, 6405 };
        // A failed ASSERT leaves only this helper; the test that called it goes on.
        ASSERT_EQ(GetMenuItemCount(hMenu), 6);
        for (UINT i = 0; i < 6; i++) {
            SCOPED_TRACE(i);
            if (ids[i] == 0) {
                EXPECT_TRUE(IsSeparator(hMenu, i));
                EXPECT_EQ(ItemText(hMenu, i), "");      /* separators have no text */
            } else {
                EXPECT_FALSE(IsSeparator(hMenu, i));
                EXPECT_EQ(GetMenuItemID(hMenu, i), ids[i]);
                EXPECT_EQ(ItemText(hMenu, i), GetResourceString(ids[i]));
                // Without this, two empty texts would count as equal in the line above.
                EXPECT_NE(ItemText(hMenu, i), "");
            }
        }
    }

    HMODULE hModule = NULL;
};

/* The print manager's menu bar: one entry that becomes the popup below. */
const MENUTABLEENTRY kBar[] = { { 0, 6400 } };
// The separators are at positions 2 and 4. The tests pass the length, 6, by hand.
const MENUTABLEENTRY kPopup[] = {
    { 0, 6401 }, { 0, 6402 }, { MF_SEPARATOR, 0 }, { 0, 6403 }, { MF_SEPARATOR, 0 }, { 0, 6405 },
};

}  // namespace

TEST_F(Menus, AppendMenuTableAppendsItemsWithTheirResourceTexts)
{
    HMENU hMenu = CreatePopupMenu();
    ASSERT_TRUE(AppendMenuTable(hMenu, kPopup, 6));
    ExpectPopupItems(hMenu);
    DestroyMenu(hMenu);
}

TEST_F(Menus, AppendMenuTableAddsToWhatIsThere)
{
    HMENU hMenu = CreatePopupMenu();
    AppendMenuA(hMenu, MF_STRING, 1, "first");
    ASSERT_TRUE(AppendMenuTable(hMenu, kBar, 1));
    ASSERT_EQ(GetMenuItemCount(hMenu), 2);
    EXPECT_EQ(ItemText(hMenu, 0), "first");
    // Position 1, not 0: the table's entry has to come after the item that was there before.
    EXPECT_EQ(GetMenuItemID(hMenu, 1), 6400u);
    DestroyMenu(hMenu);
}

TEST_F(Menus, ItemFlagsAreKept)
{
    const MENUTABLEENTRY table[] = { { MF_GRAYED, 6401 }, { MF_CHECKED, 6402 }, { 0, 6405 } };
    HMENU hMenu = CreatePopupMenu();
    ASSERT_TRUE(AppendMenuTable(hMenu, table, 3));
    EXPECT_TRUE(GetMenuState(hMenu, 6401, MF_BYCOMMAND) & MF_GRAYED);
    EXPECT_TRUE(GetMenuState(hMenu, 6402, MF_BYCOMMAND) & MF_CHECKED);
    UINT u = GetMenuState(hMenu, 6405, MF_BYCOMMAND);
    // GetMenuState gives -1, all bits set, for an id that is not in the menu, so a missing item
    // fails here too.
    EXPECT_FALSE(u & (MF_GRAYED | MF_CHECKED | MF_DISABLED));
    DestroyMenu(hMenu);
}

TEST_F(Menus, BuildPopupMenuTurnsTheItemIntoAPopupOfTheTable)
{
    /* The item between two others, with a text of its own for now. */
    HMENU hBar = CreateMenu();
    AppendMenuA(hBar, MF_STRING, 8002, "Printers");
    AppendMenuA(hBar, MF_STRING, 6400, "placeholder");
    AppendMenuA(hBar, MF_STRING, 6405, "Exit");
    // Id 6405 is now both in the bar and in the new popup, so the checks below go by position,
    // where an id would be ambiguous.
    ASSERT_TRUE(BuildPopupMenu(hBar, 6400, kPopup, 6));

    ASSERT_EQ(GetMenuItemCount(hBar), 3);
    EXPECT_EQ(ItemText(hBar, 1), GetResourceString(6400));    /* the text of its id */
    HMENU hPopup = GetSubMenu(hBar, 1);
    ASSERT_NE(hPopup, (HMENU)NULL);
    ExpectPopupItems(hPopup);
    /* Its neighbours stay as they were. */
    EXPECT_EQ(GetSubMenu(hBar, 0), (HMENU)NULL);
    EXPECT_EQ(GetSubMenu(hBar, 2), (HMENU)NULL);
    // GetMenuItemID gives -1 for an item that opens a submenu, so a real id also shows that the
    // neighbour is still a plain command.
    EXPECT_EQ(GetMenuItemID(hBar, 0), 8002u);
    EXPECT_EQ(GetMenuItemID(hBar, 2), 6405u);
    EXPECT_EQ(ItemText(hBar, 0), "Printers");
    EXPECT_EQ(ItemText(hBar, 2), "Exit");

    /* It works on a real window's menu bar. */
    HWND hwnd = CreateWindowExA(0, "STATIC", "menu", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200,
                                NULL, hBar, GetModuleHandleA(NULL), NULL);
    // From here the window owns the bar, which is why this test has no DestroyMenu.
    ASSERT_NE(hwnd, (HWND)NULL);
    EXPECT_EQ(GetMenu(hwnd), hBar);
    DestroyWindow(hwnd);     /* destroys the bar and its popup */
}

TEST_F(Menus, BuildPopupMenuKeepsAnItemsTextWhenItsIdHasNone)
{
    HMENU hBar = CreateMenu();
    AppendMenuA(hBar, MF_STRING, 4711, "&Own");
    ASSERT_TRUE(BuildPopupMenu(hBar, 4711, kPopup, 6));
    EXPECT_EQ(ItemText(hBar, 0), "&Own");
    EXPECT_NE(GetSubMenu(hBar, 0), (HMENU)NULL);
    // DestroyMenu works recursively and takes the attached popup with it.
    DestroyMenu(hBar);
}

TEST_F(Menus, BuildPopupMenuFailsForAnItemThatIsNotThere)
{
    HMENU hBar = CreateMenu();
    ASSERT_TRUE(AppendMenuTable(hBar, kBar, 1));
    // 6401 occurs in the table handed over but not in the bar, and only the bar counts for the
    // search. The failed call must leave the bar's one item without a popup.
    EXPECT_FALSE(BuildPopupMenu(hBar, 6401, kPopup, 6));
    EXPECT_EQ(GetMenuItemCount(hBar), 1);
    EXPECT_EQ(GetSubMenu(hBar, 0), (HMENU)NULL);
    DestroyMenu(hBar);
}

TEST_F(Menus, EmptyTablesAndBadArguments)
{
    HMENU hMenu = CreatePopupMenu();
    // A count of 0 is a success that adds nothing, while a missing menu or a missing table is a
    // failure.
    EXPECT_TRUE(AppendMenuTable(hMenu, kPopup, 0));
    EXPECT_EQ(GetMenuItemCount(hMenu), 0);
    EXPECT_FALSE(AppendMenuTable(NULL, kPopup, 6));
    EXPECT_FALSE(AppendMenuTable(hMenu, NULL, 3));
    EXPECT_FALSE(BuildPopupMenu(NULL, 6400, kPopup, 6));
    DestroyMenu(hMenu);
}

TEST_F(Menus, WithoutResourceModuleItemsStillGetTheirIds)
{
    // Undoes the registration of SetUp for this test. Only count and ids are checked, not what
    // text the items get.
    SetResourceModule(NULL);
    HMENU hMenu = CreatePopupMenu();
    ASSERT_TRUE(AppendMenuTable(hMenu, kPopup, 6));
    EXPECT_EQ(GetMenuItemCount(hMenu), 6);
    EXPECT_EQ(GetMenuItemID(hMenu, 5), 6405u);
    DestroyMenu(hMenu);
}
