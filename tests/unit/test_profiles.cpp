// Each program's profile names its channel kinds and, for DOS, the whole
// of the DOS backend; the door reaches the screen cells and the shell
// through the profile.
#include <memory>

#include "comm/channel_makers.h"
#include "comm/fossil.h"
#include "comm/serial.h"
#include "comm/telnet.h"
#include "door/profile.h"
#include "platform/emulated/colour_text_screen.h"
#include "platform/emulated/dos_shell.h"
#include "tests/unit/test_support.h"

namespace slangor::testing {
namespace {

TEST(Profiles, EachHostedProgramNamesItsTelnetAndSerialKindsAndNoDosBackend) {
  struct Case {
    const Profile& profile;
    ChannelMaker telnet;
    ChannelMaker serial;
  } cases[] = {{LinuxProfile(), &NewDirectTelnetChannel, &NewSerialChannel},
               {Os2Profile(), &NewTelnetChannel, &NewSerialChannel}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.profile.Channels.Telnet, c.telnet) << c.profile.Name;
    EXPECT_EQ(c.profile.Channels.Serial, c.serial) << c.profile.Name;
    EXPECT_EQ(c.profile.Dos, nullptr) << c.profile.Name;
  }
}

TEST(Profiles, TheDosProgramHasTheWholeBackendAndNoOtherChannelKind) {
  const Profile& dos = DosProfile();
  EXPECT_EQ(dos.Channels.Telnet, nullptr);
  EXPECT_EQ(dos.Channels.Serial, nullptr);
  ASSERT_NE(dos.Dos, nullptr);
  EXPECT_EQ(dos.Dos->Fossil, &NewFossilChannel);
  EXPECT_EQ(dos.Dos->Screen, &platform::ColourTextScreen());
  EXPECT_EQ(dos.Dos->Shell, &platform::RunShellThroughDos);
}

template <typename Kind>
void ExpectNewOfKind(ChannelMaker make, const char* name) {
  std::unique_ptr<CommChannel> first(make()), second(make());
  EXPECT_NE(dynamic_cast<Kind*>(first.get()), nullptr) << name;
  EXPECT_NE(first.get(), second.get()) << name;
  // Whether the BBS's handle stays open is the opener's to say.
  EXPECT_FALSE(first->KeepOpen) << name;
}

TEST(Profiles, EachMakerGivesANewChannelOfItsKind) {
  ExpectNewOfKind<TelnetChannel>(&NewTelnetChannel, "telnet");
  ExpectNewOfKind<TelnetChannel>(&NewDirectTelnetChannel, "telnet sending from the door");
  // Only the Linux form sends from the door's thread.
  std::unique_ptr<CommChannel> plain(NewTelnetChannel()), direct(NewDirectTelnetChannel());
  EXPECT_FALSE(static_cast<TelnetChannel*>(plain.get())->DoorSends);
  EXPECT_TRUE(static_cast<TelnetChannel*>(direct.get())->DoorSends);
  ExpectNewOfKind<SerialChannel>(&NewSerialChannel, "serial");
  ExpectNewOfKind<FossilChannel>(&NewFossilChannel, "FOSSIL");
}

class ProfileServicesTest : public DoorTest {};

TEST_F(ProfileServicesTest, TheScreenCellsAndTheShellFollowTheActiveProfile) {
  EXPECT_EQ(&ProfileScreen(), &platform::ConsoleCells());
  EXPECT_EQ(ProfileShell(), &platform::RunShellOnTerminal);
  SetActiveProfile(DosProfile());
  EXPECT_EQ(&ProfileScreen(), &platform::ColourTextScreen());
  EXPECT_EQ(ProfileShell(), &platform::RunShellThroughDos);
}

// The console's cells are the model's: a line that runs past column 80
// loses the rest, and a save and a restore give back every cell.
TEST_F(ProfileServicesTest, TheConsolesCellsAreItsScreenModel) {
  platform::CellScreen& cells = platform::ConsoleCells();
  const uint8_t text[] = {'a', 'b', 'c'};
  cells.WriteText(79, 25, text, sizeof text, 0x1E);
  EXPECT_EQ(console.Screen().ReadCell(79, 25).Char, 'a');
  EXPECT_EQ(console.Screen().ReadCell(80, 25).Attr, 0x1E);
  EXPECT_EQ(console.Screen().ReadCell(1, 1).Char, ' ');
  platform::ScreenCells saved;
  cells.Save(saved);
  EXPECT_EQ(saved[24][79].Char, 'b');
  platform::ConsoleClear();
  cells.Restore(saved);
  EXPECT_EQ(console.Screen().ReadCell(80, 25).Char, 'b');
  EXPECT_EQ(console.Screen().ReadCell(79, 25).Attr, 0x1E);
}

}  // namespace
}  // namespace slangor::testing
