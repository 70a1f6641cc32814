// The stored settings of a control and its items: everything but passwords comes back, and no
// password is ever in the stored file, in any form.

#include "tests/engine/test_control.h"

#include "platform/settings_store.h"
#include "tests/servers/process.h"

#include <gtest/gtest.h>

namespace qn::test {
namespace {

constexpr const char* Key = "\\Software\\Quillon Components\\Quillon Internet Suite\\Test";

std::string Hex(const std::string& Bytes, bool Upper) {
    const char* Digits = Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string Out;
    for (unsigned char B : Bytes) {
        Out += Digits[B >> 4];
        Out += Digits[B & 15];
    }
    return Out;
}

class ControlSettingsTest : public ::testing::Test {
protected:
    TempFolder Home{"qn-control-settings"};
    ScopedEnvironmentVariable Config{"XDG_CONFIG_HOME", Home.Path()};
};

void FillSettings(TestControl& C) {
    C.SetTryCount(7);
    C.SetBatchSize(65536);
    C.SetTimeOut(9000);
    C.SetReconnectAfter(250);
    C.SetMinResourceSize(10);
    C.SetMaxResourceSize(int64_t{5} << 32);
    C.HttpProxySettings()->SetServer("http://proxyuser:Pr0xy:pw@proxy.example");
    C.HttpProxySettings()->SetPort(3128);
    C.HttpProxySettings()->SetUserName("proxyuser");
    C.HttpProxySettings()->SetPassword("Pr0xy:pw");
    C.HttpProxySettings()->SetAuthorizationType(atBasic);
    C.FtpProxySettings()->SetServer("ftp.proxy");
    C.FtpProxySettings()->SetProxyType(ptUserSite);
    C.FtpProxySettings()->SetPassword("Ftp-Pr0xy-pw");
    C.ProxyBypass()->SetText("localhost\r\n*.lan");
    C.SetInternetAgent("qnget/1.0");
    C.SetDefaultChar('?');
    C.SetPassiveFTPMode(true);
    C.SetDoNotGetResourceInfo(true);
    C.SetUseInternetErrorDialog(true);
    C.SetTrustContentLength(true);
    C.SetMaxStartedItems(3);
    TestItem* A = C.Add("https://alice:S3cr%3At%40pw@example.org/a.iso");
    A->SetThreadCount(8);
    A->SetLocalFile("/home/alice/a.iso");
    A->SetPriority(ppHigher);
    A->SetKeepConnection(true);
    A->SetCertificateFlags({cfIgnoreDateInvalid, cfIgnoreUnknownAuthority});
    TestItem* B = C.Add("ftp://example.org/b.bin");
    B->SetUserName("bob");
    B->SetPassword("B0b-s3cret");
    B->SetPort(2121);
}

TEST_F(ControlSettingsTest, EverythingButPasswordsRoundTrips) {
    TestControl Written;
    FillSettings(Written);
    ASSERT_EQ(Written.Items(0)->Password(), "S3cr:t@pw");
    Written.WriteSettings(Key);

    TestControl Read;
    int LoadedChanges = 0;
    Read.OnChanged = [&](TqnMultiInternetControl*, TqnInternetItem* Item) {
        LoadedChanges += Item == nullptr;
    };
    Read.ReadSettings(Key);
    EXPECT_EQ(LoadedChanges, 1);
    EXPECT_EQ(Read.TryCount(), 7);
    EXPECT_EQ(Read.BatchSize(), 65536);
    EXPECT_EQ(Read.TimeOut(), 9000);
    EXPECT_EQ(Read.ReconnectAfter(), 250);
    EXPECT_EQ(Read.MinResourceSize(), 10);
    EXPECT_EQ(Read.MaxResourceSize(), int64_t{5} << 32);
    EXPECT_EQ(Read.HttpProxySettings()->Server(), "http://proxyuser@proxy.example");
    EXPECT_EQ(Read.HttpProxySettings()->Port(), 3128);
    EXPECT_EQ(Read.HttpProxySettings()->UserName(), "proxyuser");
    EXPECT_EQ(Read.HttpProxySettings()->Password(), "");
    EXPECT_EQ(Read.HttpProxySettings()->AuthorizationType(), atBasic);
    EXPECT_EQ(Read.FtpProxySettings()->Server(), "ftp.proxy");
    EXPECT_EQ(Read.FtpProxySettings()->ProxyType(), ptUserSite);
    EXPECT_EQ(Read.FtpProxySettings()->Password(), "");
    EXPECT_EQ(Read.ProxyBypass()->Text(), Written.ProxyBypass()->Text());
    EXPECT_EQ(Read.InternetAgent(), "qnget/1.0");
    EXPECT_EQ(Read.DefaultChar(), '?');
    EXPECT_TRUE(Read.PassiveFTPMode());
    EXPECT_TRUE(Read.DoNotGetResourceInfo());
    EXPECT_TRUE(Read.UseInternetErrorDialog());
    EXPECT_TRUE(Read.TrustContentLength());
    EXPECT_EQ(Read.MaxStartedItems(), 3);
    ASSERT_EQ(Read.GetItemCount(), 2);
    TestItem* A = Read.Items(0);
    EXPECT_EQ(A->URL(), "https://alice@example.org/a.iso");
    EXPECT_EQ(A->UserName(), "alice");
    EXPECT_EQ(A->Password(), "");
    EXPECT_EQ(A->ThreadCount(), 8);
    EXPECT_EQ(A->LocalFile(), "/home/alice/a.iso");
    EXPECT_EQ(A->Priority(), ppHigher);
    EXPECT_TRUE(A->KeepConnection());
    EXPECT_EQ(A->CertificateFlags().Bits(), Written.Items(0)->CertificateFlags().Bits());
    TestItem* B = Read.Items(1);
    EXPECT_EQ(B->UserName(), "bob");
    EXPECT_EQ(B->Password(), "");
    EXPECT_EQ(B->Port(), 2121);

    // No password is in the stored file: not as it is, not escaped, not in hex.
    TqnSettingsStore Store;
    ASSERT_TRUE(Store.OpenKey(Key, false));
    const std::string File = ReadWholeFile(Store.KeyFolder() + "/values.json");
    const std::string Data = Store.ReadBinaryData("Data").value_or("");
    ASSERT_NE(Data.find("a.iso"), std::string::npos);
    for (const std::string Secret : {"S3cr:t@pw", "Pr0xy:pw", "Ftp-Pr0xy-pw", "B0b-s3cret"}) {
        for (const std::string& Form : {Secret, EncodeUserInfo(Secret), Hex(Secret, false),
                                        Hex(Secret, true), std::string("S3cr%3At%40pw")}) {
            EXPECT_EQ(File.find(Form), std::string::npos) << Form;
            EXPECT_EQ(Data.find(Form), std::string::npos) << Form;
        }
    }
}

TEST_F(ControlSettingsTest, ReadingTakesStoredPasswordsAndStopsAtWhatItCannotRead) {
    TqnSettingsStore Store;
    ASSERT_TRUE(Store.OpenKey(Key, true));
    Store.WriteBinaryData("Data", R"({"TryCount": 9, "TimeOut": "soon", "BatchSize": 1,
        "Items": [{"URL": "http://h/x", "Password": "given"}]})");
    TestControl Control;
    Control.ReadSettings(Key);
    // Up to the value that cannot be read, and nothing after it.
    EXPECT_EQ(Control.TryCount(), 9);
    EXPECT_EQ(Control.TimeOut(), 5000);
    EXPECT_EQ(Control.GetItemCount(), 0);

    Store.WriteBinaryData("Data", R"({"Items": [{"URL": "http://h/x", "Password": "given"}]})");
    Control.ReadSettings(Key);
    ASSERT_EQ(Control.GetItemCount(), 1);
    EXPECT_EQ(Control.Items(0)->Password(), "given");

    // A key or value that is not there, or not the control's, changes nothing.
    for (const std::string Text : {"", "not json", "[1]"}) {
        Store.WriteBinaryData("Data", Text);
        Control.ReadSettings(Key);
        EXPECT_EQ(Control.TryCount(), 9) << Text;
    }
    Control.ReadSettings("\\Software\\Nobody\\Here");
    EXPECT_EQ(Control.TryCount(), 9);
    EXPECT_EQ(Control.GetItemCount(), 1);
}

} // namespace
} // namespace qn::test
