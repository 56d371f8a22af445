/*
 * Checks which LANG names have a slot, that an unfilled slot reads as its own name, and that
 * reset() undoes both texts and application path.
 */
#include "camrescue/shell/TextStore.h"

#include <gtest/gtest.h>

using namespace camrescue;

TEST(TextStore, SlotsHoldTheirOwnNamesUntilFilled) {
    TextStore s;
    for (int n : {231, 250, 269, 377, 381, 383, 387}) {
        std::string name = "LANG" + std::to_string(n);
        EXPECT_TRUE(s.hasSlot(name)) << name;
        EXPECT_EQ(s.text(name), name);
    }
    // Numbers just outside the slot ranges, one in a gap, and a lower-case name.
    for (const char* missing : {"LANG230", "LANG270", "LANG376", "LANG382", "LANG388", "lang231"})
        EXPECT_FALSE(s.hasSlot(missing)) << missing;
    s.setText("LANG240", "Error");
    s.setText("LANG382", "ignored");
    s.setAppPath("/opt/x");
    EXPECT_EQ(s.text("LANG240"), "Error");
    EXPECT_EQ(s.text("LANG382"), "LANG382");
    EXPECT_FALSE(s.hasSlot("LANG382"));
    s.reset();
    EXPECT_EQ(s.text("LANG240"), "LANG240");
    EXPECT_EQ(s.appPath(), "");
    EXPECT_EQ(&frmPasser(), &frmPasser());
}
