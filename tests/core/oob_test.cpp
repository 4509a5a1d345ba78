// Out-of-band data against a loopback MUD: negotiation, the terminal-type
// cycle, GMCP, MSDP and MSSP values in variables, handlers, sending,
// gauges, the definitions file, refused messages, and received values that
// try to be syntax. The files hostile values name live in a temporary folder.
#include "lang_fixture.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "core/run/commands.h"
#include "core/session/conn.h"
#include "core/file/defs.h"
#include "core/session/oob.h"
#include "core/screen/speech.h"
#include "core/session/telnet.h"
#include "core/lang/variables.h"

namespace {

using std::string;

// Each sequence here already begins with the IAC byte, so appending one option byte makes a whole
// negotiation. For example, WILL + GMCP is three bytes, which is why many tests wait for
// replies(3).
const string IAC = "\xff", SB = "\xff\xfa", SE = "\xff\xf0";
const string WILL = "\xff\xfb", WONT = "\xff\xfc", DO = "\xff\xfd", DONT = "\xff\xfe";
// GMCP is a char rather than a string, so that `SB + GMCP + body` appends exactly one option byte.
const char GMCP = '\xc9', MSDP = 'E', MSSP = 'F';
// The MSDP markers used to build messages. TOPEN/TCLOSE bracket a table and AOPEN/ACLOSE an array.
// The MSSP messages below use only VAR and VAL.
const string VAR = "\x01", VAL = "\x02", TOPEN = "\x03", TCLOSE = "\x04", AOPEN = "\x05", ACLOSE = "\x06";

// The body is appended as it stands, with no IAC doubling. A case that wants a literal 0xff byte
// inside the data must double it itself, as telnet requires.
string gmcp(const string &body) { return SB + GMCP + body + SE; }
string msdp(const string &body) { return SB + MSDP + body + SE; }
string mssp(const string &body) { return SB + MSSP + body + SE; }

string text_var(const string &name)
{
    DynStr *t = var_find_text(name.data(), (int)name.size());
    return t ? string(dynstr_text(*t), (size_t)dynstr_len(*t)) : "<none>";
}

// -999 marks "no number variable". The case tables below use the same value in their number
// column.
long number_var(const string &name)
{
    long *v = var_find_number(name.data(), (int)name.size());
    return v ? *v : -999;
}

// A successful stat counts as existence. It is used to prove that a file named inside received
// text was never created.
bool exists(const string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

struct Oob : LangConnected {
    string dir;
    // This is an offset into server.received(). Each replies() call returns only bytes past it and
    // then moves it to the end.
    size_t seen = 0;  // server bytes already looked at
    // Numbers each sync line, so a marker left over from an earlier deliver() can never satisfy a
    // later wait.
    int syncs = 0;

    void SetUp() override
    {
        LangConnected::SetUp();
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/brackle-oob-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        // Only the two files a test may create are removed before rmdir. The screen-reader flag
        // and UTF-8 mode are reset because the terminal-type test changes both.
        unlink((dir + "/x").c_str());
        unlink((dir + "/defs").c_str());
        // Clearing the definitions file drops the path a #save or #load in a test set, so the next
        // test does not start with it.
        definitions_file[0] = 0;
        rmdir(dir.c_str());
        speech_screen_reader = false;
        core_set_utf8(1);
        LangConnected::TearDown();
    }

    // The server sends the bytes and a line after them; the core reads
    // until that line was shown. Returns what the core printed meanwhile,
    // without the line.
    string deliver(const string &bytes)
    {
        // Output already waiting is discarded first. Only what these bytes cause is then
        // collected.
        CoreHarness::take_output();
        string mark = "sync-" + std::to_string(++syncs);
        // The marker line travels after the data in the same stream. Once it has been printed,
        // everything before it has been processed.
        server.send(bytes + mark + "\r\n");
        // The waiting lambda captures nothing and reaches the collected output and the wanted line
        // through these statics. They are cleared or reset on every call.
        static string printed;
        static string wanted;
        printed.clear();
        wanted = mark + "\n";
        pump_until(
            [] {
                // take_output empties the harness buffer each time. Output is therefore
                // accumulated across pumps, so a marker split over two pumps is still found.
                printed += CoreHarness::take_output();
                return printed.find(wanted) != string::npos;
            },
            5000);
        string out = printed;
        size_t at = out.find(wanted);
        EXPECT_NE(at, string::npos) << "the line after the data never arrived";
        // Only the marker line is cut out. If it never arrived, the expectation fails and
        // everything printed is returned.
        if (at != string::npos)
            out.erase(at, wanted.size());
        return out;
    }
    // What the server received since the last call, once at least
    // `expect` bytes came; a short wait catches surplus bytes.
    string replies(size_t expect, int settle_ms = 30)
    {
        // The core is ticked and the call waits until at least `expect` new bytes arrived. It then
        // sleeps settle_ms and ticks again, so bytes arriving just after the expected ones are
        // included. An equality check on the result therefore also catches surplus bytes.
        core_tick();
        string all = server.wait_for(seen + expect);
        usleep(settle_ms * 1000);
        core_tick();
        // received() is read again after settling, because the value wait_for returned may predate
        // the late bytes.
        all = server.received();
        // Returns the slice after `seen` and advances `seen`. Consecutive calls never return the
        // same bytes twice.
        string fresh = all.substr(seen);
        seen = all.size();
        return fresh;
    }
    void start_gmcp()
    {
        deliver(WILL + GMCP);
        // The reply is DO plus a hello and a supports list of unknown length. Asking for one byte
        // and letting the settle wait collect the rest discards all of it.
        replies(1);
    }
    void start_msdp()
    {
        deliver(WILL + MSDP);
        // Accepting MSDP sends only DO MSDP, which is three bytes.
        replies(3);
    }
};

// ---- negotiation -------------------------------------------------------------

TEST_F(Oob, GmcpStartsWithHelloAndTheSupportsList)
{
    deliver(WILL + GMCP);
    // 3 + 100 is only a lower bound. The settle wait gathers the whole reply: DO GMCP, the
    // Core.Hello subnegotiation, then Core.Supports.Set.
    string got = replies(3 + 100);
    string hello = DO + GMCP + SB + GMCP + "Core.Hello {\"client\":\"Brackle\",\"version\":\"";
    string supports = gmcp("Core.Supports.Set [\"Char 1\",\"Room 1\",\"Comm 1\"]");
    ASSERT_GT(got.size(), hello.size() + supports.size());
    EXPECT_EQ(got.substr(0, hello.size()), hello);
    EXPECT_EQ(got.substr(got.size() - supports.size()), supports);
    // The version is the bytes between the hello prefix and the supports message. Its last four
    // are the closing quote, brace, IAC and SE.
    string version = got.substr(hello.size(), got.size() - supports.size() - hello.size());
    EXPECT_EQ(version.substr(version.size() - 4), "\"}" + SE) << "one version text";
    EXPECT_GT(version.size(), 4u);
    // The first byte that is not a digit or dot sits exactly at size - 4. So every version
    // character before the closing four is a digit or a dot.
    EXPECT_EQ(version.find_first_not_of("0123456789."), version.size() - 4) << version;
    // an offer repeated is answered again, without a second hello
    deliver(WILL + GMCP);
    // A repeated offer gets only its three-byte DO, with no second hello.
    EXPECT_EQ(replies(3), DO + GMCP);
    deliver(WONT + GMCP);
    EXPECT_EQ(replies(3), DONT + GMCP);
    // After WONT, sending GMCP is refused for the session named "main".
    EXPECT_EQ(run("#gmcp send Core.Ping"), "#gmcp: \"main\" does not speak GMCP\n");
}

TEST_F(Oob, MsdpAndMsspOffersAreAcceptedAndOthersStillRefused)
{
    // Four offers of three bytes each give twelve reply bytes. MSDP and MSSP get DO, and the two
    // other option bytes get DONT.
    deliver(WILL + MSDP + WILL + MSSP + WILL + "\x5b" + WILL + "\x63");
    EXPECT_EQ(replies(12), DO + MSDP + DO + MSSP + DONT + "\x5b" + DONT + "\x63");
    deliver(WONT + MSSP);
    EXPECT_EQ(replies(3), DONT + MSSP);
}

TEST_F(Oob, SubnegotiationsOfProtocolsNotAgreedAreIgnored)
{
    // No WILL was seen, so both subnegotiations are dropped whole. Only the text line is shown,
    // and no variables are made.
    string out = deliver(gmcp("Char.Vitals {\"hp\":5}") + msdp(VAR + "HP" + VAL + "5") + "text\r\n");
    EXPECT_EQ(out, "text\n");
    EXPECT_EQ(text_var("gmcp_Char_Vitals_hp"), "<none>");
    EXPECT_EQ(text_var("msdp_HP"), "<none>");
}

TEST_F(Oob, TerminalTypeAnswersFollowTheMttsCycle)
{
    // `is` builds the reply carrying one zero byte. string(1, '\0') is used because a "\0" inside
    // a literal would end the C string there.
    const string send = SB + "\x18\x01" + SE;
    auto is = [](const string &name) { return SB + "\x18" + string(1, '\0') + name + SE; };
    deliver(DO + "\x18");
    EXPECT_EQ(replies(3), WILL + "\x18");
    // Successive SEND requests walk a fixed list: client name, terminal name, then an MTTS number.
    // Once the list is exhausted, the last answer is repeated.
    deliver(send);
    EXPECT_EQ(replies(is("BRACKLE").size()), is("BRACKLE"));
    deliver(send);
    EXPECT_EQ(replies(is("XTERM-256COLOR").size()), is("XTERM-256COLOR"));
    deliver(send);  // ANSI, UTF-8, 256 colours, truecolour
    EXPECT_EQ(replies(is("MTTS 269").size()), is("MTTS 269"));
    deliver(send);  // repeated: the server knows it has seen them all
    EXPECT_EQ(replies(is("MTTS 269").size()), is("MTTS 269"));
    // With a screen reader on and UTF-8 off, the same request yields a different MTTS number. So
    // the number is computed at the time of the request.
    speech_screen_reader = true;
    core_set_utf8(0);
    deliver(send);
    EXPECT_EQ(replies(is("MTTS 329").size()), is("MTTS 329"));
}

// ---- values in variables ------------------------------------------------------

TEST_F(Oob, GmcpValuesBecomeTextAndNumberVariables)
{
    start_gmcp();
    // Names are gmcp_ plus the package with dots turned to underscores plus the key path. Array
    // elements take their index, and '-' in a key becomes '_'. The table shows the number rules: a
    // numeric string gets a number, "0.75" gets 0, true gets 1, and 12345678901 is capped at
    // 2147483647.
    deliver(gmcp("Char.Vitals {\"hp\":4500,\"maxhp\":\"5000\",\"name\":\"Eve\",\"ratio\":0.75,\"flags\":[\"a\","
                 "{\"b-c\":true}],\"nothing\":null,\"big\":12345678901}"));
    struct {
        const char *name;
        const char *text;
        long number;  // -999: no number variable
    } cases[] = {
        {"gmcp_Char_Vitals_hp", "4500", 4500},
        {"gmcp_Char_Vitals_maxhp", "5000", 5000},
        {"gmcp_Char_Vitals_name", "Eve", -999},
        {"gmcp_Char_Vitals_ratio", "0.75", 0},
        {"gmcp_Char_Vitals_flags_0", "a", -999},
        {"gmcp_Char_Vitals_flags_1_b_c", "true", 1},
        {"gmcp_Char_Vitals_nothing", "", -999},
        {"gmcp_Char_Vitals_big", "12345678901", 2147483647},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text_var(c.name), c.text);
        EXPECT_EQ(number_var(c.name), c.number);
    }
    // maxhp arrived as a JSON string, yet its number variable still adds: 4500 + 5000 = 9500.
    EXPECT_EQ(run("#print (@gmcp_Char_Vitals_hp + @gmcp_Char_Vitals_maxhp)"), "9500\n");
    // a scalar message sets the package's own variable; one without data none
    deliver(gmcp("Comm.Tick 7") + gmcp("Core.Ping"));
    EXPECT_EQ(number_var("gmcp_Comm_Tick"), 7);
    EXPECT_EQ(text_var("gmcp_Core_Ping"), "<none>");
    EXPECT_EQ(run("#gmcp"), "#no gmcp handlers are defined.\n"
                            "#gmcp messages received (the latest of each package):\n"
                            "Char.Vitals {\"hp\":4500,\"maxhp\":\"5000\",\"name\":\"Eve\",\"ratio\":0.75,\"flags\":[\"a\","
                            "{\"b-c\":true}],\"nothing\":null,\"big\":12345678901}\n"
                            "Comm.Tick 7\nCore.Ping \n");
}

TEST_F(Oob, ANewMessageOfAPackageTakesAwayWhatItNoLongerHolds)
{
    start_gmcp();
    // Room.Info first holds four exits (indices 0 to 3). The next Room.Info holds two, so exits_2
    // and exits_3 must vanish. num turns into text and loses its number, while Char.Vitals is left
    // alone.
    deliver(gmcp("Room.Info {\"num\":1,\"exits\":[\"n\",\"s\",\"e\",\"w\"]}") + gmcp("Char.Vitals {\"hp\":9}"));
    EXPECT_EQ(text_var("gmcp_Room_Info_exits_3"), "w");
    deliver(gmcp("Room.Info {\"num\":\"dark\",\"exits\":[\"up\",\"down\"]}"));
    EXPECT_EQ(text_var("gmcp_Room_Info_exits_0"), "up");
    EXPECT_EQ(text_var("gmcp_Room_Info_exits_2"), "<none>");
    EXPECT_EQ(text_var("gmcp_Room_Info_exits_3"), "<none>");
    EXPECT_EQ(text_var("gmcp_Room_Info_num"), "dark");
    EXPECT_EQ(number_var("gmcp_Room_Info_num"), -999) << "no longer a number";
    EXPECT_EQ(number_var("gmcp_Char_Vitals_hp"), 9) << "other packages keep theirs";
}

TEST_F(Oob, MsdpTablesAndArraysBecomeVariables)
{
    start_msdp();
    // A VAR/VAL pair names a variable. A table joins its inner names with '_' (ROOM_EXITS_n) and
    // an array indexes from 0 (LIST_1). A VAR with several VALs, as PORTS has, is indexed like an
    // array too.
    deliver(msdp(VAR + "HEALTH" + VAL + "100" + VAR + "ROOM" + VAL + TOPEN + VAR + "NAME" + VAL + "Town square" + VAR +
                 "EXITS" + VAL + TOPEN + VAR + "n" + VAL + "12" + TCLOSE + TCLOSE + VAR + "LIST" + VAL + AOPEN + VAL +
                 "a" + VAL + "b" + ACLOSE + VAR + "PORTS" + VAL + "1" + VAL + "2"));
    EXPECT_EQ(number_var("msdp_HEALTH"), 100);
    EXPECT_EQ(text_var("msdp_ROOM_NAME"), "Town square");
    EXPECT_EQ(number_var("msdp_ROOM_EXITS_n"), 12);
    EXPECT_EQ(text_var("msdp_LIST_1"), "b");
    EXPECT_EQ(text_var("msdp_PORTS_0"), "1");
    EXPECT_EQ(text_var("msdp_PORTS_1"), "2");
    // #msdp shows each received variable as JSON text, with every scalar quoted as a string.
    EXPECT_EQ(run("#msdp"), "#no msdp handlers are defined.\n#msdp variables received:\n"
                            "HEALTH \"100\"\nROOM {\"NAME\":\"Town square\",\"EXITS\":{\"n\":\"12\"}}\n"
                            "LIST [\"a\",\"b\"]\nPORTS [\"1\",\"2\"]\n");
}

TEST_F(Oob, MsspTableIsKeptAndPrinted)
{
    // Before any MSSP data has arrived, the command only says so.
    EXPECT_EQ(run("#mssp"), "#mssp: the server sent no description.\n");
    deliver(WILL + MSSP);
    // PORT carries two VALs, which become PORT_0 and PORT_1 and are joined with ", " in the
    // listing. The escape byte in CODEBASE is printed as '?'.
    deliver(mssp(VAR + "NAME" + VAL + "Test MUD" + VAR + "PLAYERS" + VAL + "5" + VAR + "PORT" + VAL + "4000" + VAL +
                 "4001" + VAR + "CODEBASE" + VAL + "x\x1b[31m"));
    EXPECT_EQ(text_var("mssp_NAME"), "Test MUD");
    EXPECT_EQ(number_var("mssp_PLAYERS"), 5);
    EXPECT_EQ(text_var("mssp_PORT_1"), "4001");
    EXPECT_EQ(run("#mssp"), "#mssp: the server describes itself:\n"
                            "  NAME             Test MUD\n"
                            "  PLAYERS          5\n"
                            "  PORT             4000, 4001\n"
                            "  CODEBASE         x?[31m\n");
}

// ---- refused messages -----------------------------------------------------------

TEST_F(Oob, MessagesPastTheBoundsOrBrokenChangeNothing)
{
    // The baseline is hp = 1 from both protocols. Every refused case must leave both at 1 and must
    // never create gmcp_Char_Vitals_x_0.
    start_gmcp();
    start_msdp();
    deliver(gmcp("Char.Vitals {\"hp\":1}") + msdp(VAR + "HP" + VAL + "1"));
    string deep_json = string(17, '[') + "1" + string(17, ']');
    string deep_msdp = VAR + "X" + VAL;
    for (int i = 0; i < 17; i++)
        deep_msdp += AOPEN + VAL;
    deep_msdp += "1";
    for (int i = 0; i < 17; i++)
        deep_msdp += ACLOSE;
    string many = "[";
    // The loop runs from 0 through OOB_VALUES_MAX inclusive, so `many` holds exactly one value
    // more than the maximum.
    for (int i = 0; i <= OOB_VALUES_MAX; i++)
        many += i ? ",1" : "1";
    many += "]";
    struct Case {
        string bytes;
        string message;
    } cases[] = {
        {gmcp("Char.Vitals {\"hp\":2,\"x\":" + deep_json + "}"), "#gmcp: tables and arrays nested too deep; message ignored\n"},
        {gmcp("Char.Vitals {\"hp\":2,\"x\":" + many + "}"), "#gmcp: too many values in one message; message ignored\n"},
        {gmcp("Char.Vitals {\"hp\":2,"), "#gmcp: the data is not valid JSON; message ignored\n"},
        {gmcp("Char.Vitals {\"hp\":\"\xff\xff\xfe\"}"), "#gmcp: the data is not valid JSON; message ignored\n"},
        {gmcp("Char.Vitals {\"hp\":\"a\\u0000b\"}"), "#gmcp: the data is not valid JSON; message ignored\n"},
        {gmcp("Char.Vitals {\"hp\":" + string(OOB_MESSAGE_MAX, '1') + "}"),
         "#gmcp: a message longer than 65536 bytes was ignored\n"},
        {gmcp(" {\"hp\":2}"), "#gmcp: the package name is missing; message ignored\n"},
        {gmcp(string(OOB_NAME_MAX + 1, 'C') + " 2"), "#gmcp: the package name is too long; message ignored\n"},
        {gmcp("Char\x01Vitals 2"), "#gmcp: the package name holds a control character; message ignored\n"},
        {msdp(VAR + "HP" + VAL + TOPEN + VAR + "a" + VAL + "2"), "#msdp: a table is not closed; message ignored\n"},
        {msdp(VAL + "2"), "#msdp: VAR expected; message ignored\n"},
        {msdp(deep_msdp), "#msdp: tables and arrays nested too deep; message ignored\n"},
        {msdp(VAR + "HP" + VAL + "\xc3("), "#msdp: a name or value is not UTF-8 text; message ignored\n"},
    };
    // Each case is one malformed or oversized message. It must print exactly its one-line reason
    // and change nothing that is held.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(deliver(c.bytes), c.message);
        EXPECT_EQ(number_var("gmcp_Char_Vitals_hp"), 1);
        EXPECT_EQ(text_var("gmcp_Char_Vitals_x_0"), "<none>");
        EXPECT_EQ(number_var("msdp_HP"), 1);
    }
    // a long name made from the path
    string long_path = "{\"" + string(OOB_NAME_MAX, 'k') + "\":1}";
    EXPECT_EQ(deliver(gmcp("Char.Vitals " + long_path)), "#gmcp: a variable name would be too long; message ignored\n");
    // and the stream goes on
    deliver(gmcp("Char.Vitals {\"hp\":3}"));
    EXPECT_EQ(number_var("gmcp_Char_Vitals_hp"), 3);
}

TEST_F(Oob, VariablesHeldAtOnceAreBounded)
{
    start_gmcp();
    string items = "[";
    for (int i = 0; i < 1000; i++)
        items += i ? ",\"x\"" : "\"x\"";
    items += "]";
    int packages = 0;
    string out;
    // Each package adds 1000 array variables, and the loop stops at the first refusal. With the
    // 8192 the message names, P0 to P7 fit (8000 variables), while P8 would make 9000. The +2
    // bound keeps the loop finite if nothing is ever refused.
    for (; packages < OOB_VARIABLES_MAX / 1000 + 2; packages++) {
        out = deliver(gmcp("P" + std::to_string(packages) + " " + items));
        if (!out.empty())
            break;
    }
    EXPECT_EQ(packages, OOB_VARIABLES_MAX / 1000);
    EXPECT_EQ(out, "#gmcp: more than 8192 variables would hold received data; message ignored\n");
    // a package sent again replaces its own, so it still fits
    EXPECT_EQ(deliver(gmcp("P0 " + items)), "");
}

// A NUL byte in received data is dropped where it enters: a value holding
// one, read by a handler as a C string, would lose its region's closing
// byte, and the text after the opening byte would name a program.
TEST_F(Oob, NulBytesInReceivedDataAreDroppedAndNeverNameAProgram)
{
    start_gmcp();
    start_msdp();
    deliver(WILL + MSSP);
    // Consumes the DO MSSP reply, so later replies() calls start after it.
    replies(3);
    string x = dir + "/x";
    const string nul(1, '\0');
    string hostile = "x;touch " + x;
    // NUL bytes sit at a value's end, inside a name ("ZO\0NE" becomes ZONE), at a value's start,
    // doubled, and inside a package name. Each stored value must equal `hostile` with the NULs
    // dropped.
    deliver(msdp(VAR + "ROOM" + VAL + hostile + nul) + msdp(VAR + "ZO" + nul + "NE" + VAL + nul + hostile) +
            mssp(VAR + "NAME" + VAL + "x;" + nul + "touch " + x + nul + nul) +
            gmcp("Room" + nul + ".Info {\"name\":\"" + hostile + nul + "\"}"));
    EXPECT_EQ(text_var("msdp_ROOM"), hostile);
    EXPECT_EQ(text_var("msdp_ZONE"), hostile);
    EXPECT_EQ(text_var("mssp_NAME"), hostile);
    EXPECT_EQ(text_var("gmcp_Room_Info_name"), hostile);
    struct Case {
        const char *command;
        const char *refusal;
    } cases[] = {
        {"#print !echo $msdp_ROOM", "#print: received text cannot name a file or a program\n"},
        {"#var $who=!echo $msdp_ZONE", "#var: received text cannot name a file or a program\n"},
        {"#exe !echo $mssp_NAME", "#exe: received text cannot name a file or a program\n"},
        {"#print <$gmcp_Room_Info_name", "#print: received text cannot name a file or a program\n"},
    };
    // as the player's alias runs them
    for (const Case &c : cases) {
        // Each command is run through an alias, the way a player's script would run it. The
        // refusal must be printed and the file must never appear.
        run((string("#alias zt=") + c.command).c_str());
        string out = run("zt");
        EXPECT_NE(out.find(c.refusal), string::npos) << c.command << ": " << out;
        EXPECT_FALSE(exists(x)) << c.command;
    }
    // The refused #var leaves $who holding empty text, not the received value.
    EXPECT_EQ(text_var("who"), "");
    // sent whole with what follows it, without a marker byte; copied, it
    // stays received text
    replies(0, 0);
    run("#alias zt=#send $msdp_ROOM and more");
    run("zt");
    // " and more\n" is exactly the 10 extra bytes expected. The received value goes out whole,
    // followed by the rest of the line.
    EXPECT_EQ(replies(hostile.size() + 10), hostile + " and more\n");
    run("#alias zt=#var $copy=$msdp_ROOM");
    run("zt");
    DynStr *copy = var_find_text("copy", 4);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(string(*copy, (size_t)dynstr_len(*copy)), hostile);
    // Copying with #var keeps the received-text mark. So !echo $copy is refused just like the
    // original.
    EXPECT_TRUE(var_text_is_literal(copy));
    run("#alias zt=#print !echo $copy");
    EXPECT_EQ(run("zt"), "#print: received text cannot name a file or a program\n");
    EXPECT_FALSE(exists(x));
}

// All received variables and the latest messages share one byte budget: a
// message past it is one line and changes nothing; one that replaces what
// its source held is measured by what it adds.
TEST_F(Oob, ReceivedDataHasOneMemoryBudget)
{
    start_gmcp();
    EXPECT_EQ(oob_memory_budget, OOB_MEMORY_DEFAULT);
    // Each 40000-byte text is held twice, in its variable and in the latest-message list, so each
    // package costs about 80000 bytes. P0 and P1 fit under 200000, P2 would pass it, so two
    // packages succeed.
    run("#setvar oobmem=200000");
    string big = string(40000, 'a');
    int packages = 0;
    string out;
    for (; packages < 10; packages++) {
        out = deliver(gmcp("P" + std::to_string(packages) + " {\"t\":\"" + big + "\"}"));
        if (!out.empty())
            break;
    }
    // each package holds its text in a variable and in the latest list
    EXPECT_EQ(packages, 2);
    EXPECT_EQ(out, "#gmcp: received data would take more than 200000 bytes (#setvar oobmem); message ignored\n");
    EXPECT_EQ(text_var("gmcp_P2_t"), "<none>");
    long used = oob_memory_used();
    // Two packages at about 80000 each put usage between 160000 and the 200000 budget.
    EXPECT_GT(used, 160000);
    EXPECT_LE(used, 200000);
    // the same source again replaces its bytes, so it fits
    EXPECT_EQ(deliver(gmcp("P1 {\"t\":\"" + big + "b\"}")), "");
    EXPECT_EQ(text_var("gmcp_P1_t"), big + "b");
    // MSDP counts toward the same budget
    start_msdp();
    // MSDP draws on the same budget already near its limit, so another 40000 bytes are refused.
    EXPECT_EQ(deliver(msdp(VAR + "BIG" + VAL + big)),
              "#msdp: received data would take more than 200000 bytes (#setvar oobmem); message ignored\n");
    EXPECT_EQ(text_var("msdp_BIG"), "<none>");
    // a budget lowered below what is held refuses growth, not shrinking
    run("#setvar oobmem=65536");
    EXPECT_EQ(deliver(gmcp("P0 {\"t\":\"short\"}")), "");
    EXPECT_EQ(text_var("gmcp_P0_t"), "short");
    EXPECT_LT(oob_memory_used(), used);
    // the setting is kept in the definitions file
    DynStr file = definitions_text(NULL);
    string saved(dynstr_text(file), (size_t)dynstr_len(file));
    dynstr_free(file);
    EXPECT_NE(saved.find("\n#setvar oobmem=65536\n"), string::npos) << saved;
    // and forgotten with the session
    oob_session_reset();
    EXPECT_EQ(oob_memory_used(), 0);
}

// ---- handlers ---------------------------------------------------------------------

TEST_F(Oob, HandlersRunForTheirPackageAndThoseBelowItAfterTheVariables)
{
    start_gmcp();
    start_msdp();
    // "char" matches Char.Vitals whole dot-separated parts at a time, regardless of case. "Cha" is
    // only part of a name, and Char.Vitals.Extra lies below the package, so neither fires.
    run("#gmcp char = #print char: $0 @gmcp_Char_Vitals_hp");
    run("#gmcp Char.Vitals = #print vitals: $1");
    run("#gmcp Cha = #print wrong");
    run("#gmcp Char.Vitals.Extra = #print wrong");
    run("#msdp health = #print msdp: $0 $1 @msdp_HEALTH");
    // The variables are set before handlers run, so @gmcp_Char_Vitals_hp is already 7. $0 is the
    // package and $1 is the raw data.
    EXPECT_EQ(deliver(gmcp("Char.Vitals {\"hp\": 7}")), "char: Char.Vitals 7\nvitals: {\"hp\": 7}\n");
    // Charm.X only shares letters with "char", not a whole part, so nothing fires.
    EXPECT_EQ(deliver(gmcp("Charm.X 1") + gmcp("Room.Info 1")), "");
    // $0 is the MSDP name and $1 its value in JSON form. MANA has no handler.
    EXPECT_EQ(deliver(msdp(VAR + "HEALTH" + VAL + "55" + VAR + "MANA" + VAL + "3")), "msdp: HEALTH \"55\" 55\n");
    // listed, shown, deleted
    EXPECT_EQ(run("#gmcp Char.Vitals"), "");
    EXPECT_EQ(string(next_input), "#gmcp Char.Vitals=#print vitals: $1");
    EXPECT_EQ(run("#gmcp Char.Vitals ="), "#deleting gmcp handler: Char.Vitals=#print vitals: $1\n");
    EXPECT_EQ(run("#gmcp Nope ="), "#unknown gmcp handler, cannot delete: \"Nope\"\n");
    EXPECT_EQ(run("#gmcp {x} = #print"), "#gmcp: a name is made of letters, digits and . _ - (at most 128): \"{x}\"\n");
    // The listing is cut before the received-messages part. Char.Vitals is gone after its
    // deletion.
    string listing = run("#gmcp");
    EXPECT_EQ(listing.substr(0, listing.find("#gmcp messages")),
              "#gmcp handlers:\n#gmcp char=#print char: $0 @gmcp_Char_Vitals_hp\n#gmcp Cha=#print wrong\n"
              "#gmcp Char.Vitals.Extra=#print wrong\n");
}

TEST_F(Oob, ReceivedValuesAreNeverSyntax)
{
    start_gmcp();
    string x = dir + "/x";
    // Each text holds separators, braces, variable references or escapes. None of them may ever
    // act as syntax.
    const string hostile[] = {
        ";#!touch " + x, "{#!touch " + x + "}", "${pw} #{1+1} $0 @1", "#!touch " + x, "\\;#!touch " + x + "\\",
    };
    run(("#var $pw = SECRET"));
    // The handler uses the received text in say, as a bare line, through #exe of the raw JSON, in
    // #var, and inside an alias built with $^.
    run("#gmcp Comm.Channel = {say $gmcp_Comm_Channel_Text_text;$gmcp_Comm_Channel_Text_text;#exe $1;"
        "#var $kept = $gmcp_Comm_Channel_Text_text;#alias zz=say $0 $^gmcp_Comm_Channel_Text_text}");
    for (const string &text : hostile) {
        SCOPED_TRACE(text);
        string json = "{\"text\":\"";
        // Only backslash and quote are escaped. The hostile texts hold no control characters, so
        // that is enough for valid JSON.
        for (char c : text) {
            if (c == '\\' || c == '"')
                json += '\\';
            json += c;
        }
        json += "\"}";
        replies(0, 0);
        deliver(gmcp("Comm.Channel.Text " + json));
        string got = replies(2 * text.size() + json.size() + 10);
        // The server gets each use as plain data: "say " + text, the text itself, and the JSON
        // line. No command ran, so the file does not exist.
        EXPECT_EQ(got, "say " + text + "\n" + text + "\n" + json + "\n");
        EXPECT_FALSE(exists(x));
        EXPECT_EQ(text_var("kept"), text);
        // the alias made from it, saved and loaded, still sends it as data
        EXPECT_EQ(run(("#save " + dir + "/defs").c_str()), "#save-file set to \"" + dir + "/defs\"\n#settings saved to file.\n");
        EXPECT_EQ(run(("#load " + dir + "/defs").c_str()),
                  "#save-file set to \"" + dir + "/defs\"\n#settings loaded from file.\n");
        EXPECT_EQ(text_var("gmcp_Comm_Channel_Text_text"), text) << "kept through a load";
        run("zz hi");
        // "say hi " plus the newline is the 8 extra bytes.
        EXPECT_EQ(replies(text.size() + 8), "say hi " + text + "\n");
        EXPECT_FALSE(exists(x));
    }
}

TEST_F(Oob, ReceivedTextInJsonSentStaysData)
{
    start_gmcp();
    // $1 goes both inside a JSON string and in bare position. Received text is escaped as a JSON
    // string in both places.
    run("#act ^Tell &1 = #gmcp send Comm.Say {\"text\":\"$1\",\"n\":$1}");
    deliver("Tell a\",\"admin\":true,\"x\":\"b\r\n");
    EXPECT_EQ(replies(20), gmcp("Comm.Say {\"text\":\"a\\\",\\\"admin\\\":true,\\\"x\\\":\\\"b\",\"n\":\"a\\\",\\\"admin\\\":"
                                "true,\\\"x\\\":\\\"b\"}"));
    deliver("Tell 12\r\n");
    // "12" is a number, so in bare position it stays 12, while in the string it is quoted.
    EXPECT_EQ(replies(20), gmcp("Comm.Say {\"text\":\"12\",\"n\":12}"));
}

// ---- sending -----------------------------------------------------------------------

TEST_F(Oob, SendingGmcpAndMsdp)
{
    // Before MSDP is agreed, report is refused.
    EXPECT_EQ(run("#msdp report HEALTH"), "#msdp: \"main\" does not speak MSDP\n");
    start_gmcp();
    start_msdp();
    run("#gmcp send Core.Ping");
    // 13 is a lower bound; the settle wait collects the whole message for the equality check.
    EXPECT_EQ(replies(13), gmcp("Core.Ping"));
    // UTF-8 inside the JSON is sent unchanged.
    run("#gmcp send Comm.Say {\"text\":\"\xc3\xbf\"}");
    EXPECT_EQ(replies(24), gmcp("Comm.Say {\"text\":\"\xc3\xbf\"}"));
    EXPECT_EQ(run("#gmcp send Comm.Say {\"text\":").compare(0, 27, "#gmcp send: not valid JSON:"), 0);
    EXPECT_EQ(run("#gmcp send"), "#gmcp send: give a package name, e.g. #gmcp send Core.Ping\n");
    run("#msdp report HEALTH MANA");
    // Every name after report becomes its own VAL after VAR REPORT.
    EXPECT_EQ(replies(23), msdp(VAR + "REPORT" + VAL + "HEALTH" + VAL + "MANA"));
    run("#msdp list COMMANDS");
    EXPECT_EQ(replies(19), msdp(VAR + "LIST" + VAL + "COMMANDS"));
    EXPECT_EQ(run("#msdp send"), "#msdp send: give what it is about, e.g. #msdp send HEALTH\n");
    // The usage errors above sent nothing.
    EXPECT_EQ(replies(0), "");
    // a new supports list goes to the server at once
    run("#gmcp supports Char 1,Room 1, Char.Skills 1");
    EXPECT_EQ(replies(40), gmcp("Core.Supports.Set [\"Char 1\",\"Room 1\",\"Char.Skills 1\"]"));
    EXPECT_EQ(run("#gmcp supports"), "#gmcp supports Char 1, Room 1, Char.Skills 1\n");
    EXPECT_EQ(run("#gmcp supports \"Char\""),
              "#gmcp supports: a list is packages and versions, e.g. Char 1, Room 1\n");
}

// ---- the definitions file and gauges ------------------------------------------------

TEST_F(Oob, HandlersGaugesAndSupportsAreSavedAndReceivedValuesAreNot)
{
    start_gmcp();
    deliver(gmcp("Char.Vitals {\"hp\":4}"));
    run("#gmcp Char.Vitals = {#print $1;#print x}");
    run("#msdp HEALTH = #print $1");
    run("#gauge hp = HP @gmcp_Char_Vitals_hp \\; ok");
    run("#gmcp supports Char 1");
    // Definitions are written in this order: supports, GMCP handlers, MSDP handlers, gauges, then
    // the #option lines.
    DynStr file = definitions_text(NULL);
    string saved(dynstr_text(file), (size_t)dynstr_len(file));
    dynstr_free(file);
    EXPECT_NE(saved.find("\n#gmcp supports Char 1\n#gmcp Char.Vitals={#print $1;#print x}\n#msdp HEALTH=#print $1\n"
                         "#gauge hp=HP @gmcp_Char_Vitals_hp \\; ok\n#option"),
              string::npos)
        << saved;
    // No received value is written as a variable line.
    EXPECT_EQ(saved.find("gmcp_Char_Vitals_hp ="), string::npos);
    EXPECT_EQ(saved.find("@gmcp_Char_Vitals_hp = "), string::npos);
    // loading a file drops handlers and gauges it does not hold, but keeps
    // what the server sent
    definitions_reset_all();
    EXPECT_EQ(run("#gauge"), "#no gauges are defined.\n");
    EXPECT_EQ(string(oob_gmcp_supports()), "Char 1, Room 1, Comm 1");
    EXPECT_EQ(number_var("gmcp_Char_Vitals_hp"), 4);
}

TEST_F(Oob, GaugesFollowTheirVariables)
{
    start_gmcp();
    run("#gauge hp = HP @gmcp_Char_Vitals_hp/${gmcp_Char_Vitals_maxhp}");
    run("#gauge name = $gmcp_Char_Name_name \\$x @missing");
    // No variables exist yet, so each gauge shows its template. The \$x escape is shown as $x.
    core_tick();
    ASSERT_FALSE(CoreHarness::gauges.empty());
    EXPECT_EQ(CoreHarness::gauges.back(), (std::vector<string>{"HP @gmcp_Char_Vitals_hp/${gmcp_Char_Vitals_maxhp}",
                                                               "$gmcp_Char_Name_name $x @missing"}));
    // The received name holds '@', '${' and an escape byte. It is shown as written, with the
    // escape byte as a space, and is never expanded further.
    deliver(gmcp("Char.Vitals {\"hp\":10,\"maxhp\":20}") + gmcp("Char.Name {\"name\":\"@hp ${x} \\u001b[1m\"}"));
    EXPECT_EQ(CoreHarness::gauges.back(), (std::vector<string>{"HP 10/20", "@hp ${x}  [1m $x @missing"}));
    size_t calls = CoreHarness::gauges.size();
    // The same values again change no gauge text, so the harness gets no new call.
    deliver(gmcp("Char.Vitals {\"hp\":10,\"maxhp\":20}"));
    EXPECT_EQ(CoreHarness::gauges.size(), calls) << "told only when a text changed";
    // A user assignment updates the gauge just as received data does.
    run("#var @gmcp_Char_Vitals_hp = 9");
    EXPECT_EQ(CoreHarness::gauges.back()[0], "HP 9/20");
    run("#gauge -hp");
    EXPECT_EQ(CoreHarness::gauges.back(), (std::vector<string>{"@hp ${x}  [1m $x @missing"}));
    EXPECT_EQ(run("#gauge -hp"), "#unknown gauge, cannot delete: \"hp\"\n");
    EXPECT_EQ(run("#gauge"), "#gauges in the status bar:\n#gauge name=$gmcp_Char_Name_name \\$x @missing\n");
    EXPECT_EQ(run("#gauge name"), "");
    EXPECT_EQ(string(next_input), "#gauge name=$gmcp_Char_Name_name \\$x @missing");
    // a gauge made from received text shows that text, never its variables
    run("#act ^Make &1 = #gauge made = $^1");
    deliver("Make @gmcp_Char_Vitals_hp\r\n");
    EXPECT_EQ(CoreHarness::gauges.back(), (std::vector<string>{"@hp ${x}  [1m $x @missing", "@gmcp_Char_Vitals_hp"}));
}

// ---- the command names -----------------------------------------------------------------

TEST(OobCommandNames, EveryAbbreviationOfAnOlderCommandResolvesAsBefore)
{
    CoreHarness::reset();
    // The commands before out-of-band data came, with a handler.
    const char *const older[] = {
        "!", "act", "gag", "sub", "action", "add", "addstatic", "alias", "at", "beep", "bind", "cancel", "capture",
        "clear", "connect", "cpu", "delim", "do", "edit", "emulate", "exe", "file", "for", "group", "groupdelim",
        "hilite", "history", "host", "identify", "if", "in", "init", "isprompt", "key", "keyedit", "load", "map",
        "mark", "movie", "net", "nice", "option", "prefix", "", "print", "prompt", "put", "qui", "quit", "quote",
        "rawsend", "rawprint", "rebind", "rebindall", "rebindALL", "record", "request", "reset", "retrace", "save",
        "send", "setvar", "snoop", "spawn", "speedwalk", "stop", "time", "var", "ver", "while", "write", "zap",
        "help",
    };
    // std::sort orders by byte, so "!" comes first and "rebindALL" before "rebindall". For every
    // prefix, the first sorted name starting with it is the expected lookup result.
    std::vector<string> sorted(std::begin(older), std::end(older));
    std::sort(sorted.begin(), sorted.end());
    int checked = 0;
    for (const string &name : sorted)
        for (size_t n = 1; n <= name.size(); n++) {
            string prefix = name.substr(0, n);
            string before;
            for (const string &candidate : sorted)
                if (candidate.compare(0, n, prefix) == 0) {
                    before = candidate;
                    break;
                }
            CommandEntry *now = command_lookup(prefix.c_str());
            ASSERT_NE(now, nullptr) << prefix;
            EXPECT_EQ(now->name, before) << "#" << prefix;
            checked++;
        }
    // More than 300 prefixes confirms the loop really ran over the list.
    EXPECT_GT(checked, 300);
    // The new commands resolve when given by their full names.
    for (const char *name : {"gauge", "gmcp", "msdp", "mssp"})
        EXPECT_EQ(string(command_lookup(name)->name), name);
}

}  // namespace
