// Reading and writing the sections of the run settings document.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "tof/settings/rb_settings_toml.hpp"
#include "tof/settings/sorvex_settings.hpp"
#include "tof/settings/toml_rules.hpp"
#include "util/float_text.hpp"

using namespace tk;
namespace st = tk::settings;

namespace {

// A section's default as a TOML text whose root is the section.
template <class T>
std::string default_text() {
  // Writes a default-built T as TOML whose root is the section itself; value() assumes the write
  // succeeds.
  return st::write_text(T{}).value();
}

std::string without_line(std::string text, const std::string& key) {
  // A match must start the text or follow a newline, so a key cannot match the tail of a longer
  // key; " = " stops it matching a longer key's head.
  size_t p = text.find("\n" + key + " = ");
  p = (text.starts_with(key + " = ")) ? 0 : p + 1;
  // The line, newline included, is erased; the key must be present.
  size_t e = text.find('\n', p);
  return text.erase(p, e - p + 1);
}

std::string replace_line(std::string text, const std::string& key, const std::string& value) {
  // Same line-start rule as without_line; only the value is replaced and the newline stays.
  size_t p = text.starts_with(key + " = ") ? 0 : text.find("\n" + key + " = ") + 1;
  size_t e = text.find('\n', p);
  return text.replace(p, e - p, key + " = " + value);
}

// Reads the value under key `s` of `text` as a section.
template <class T>
st::ReadResult<T> read_under_s(const std::string& text) {
  // Lets a test put a scalar, date-time or array where a section table would stand. A parse
  // failure's error is passed on unchanged.
  auto root = st::parse_text(text);
  if (!root) return std::unexpected(root.error());
  // get("s") is dereferenced without a check, so text must define s; "s" is also the path reported
  // in errors.
  return st::read_record<T>(*root->get("s"), "s");
}

template <class T>
std::string error_of(const st::ReadResult<T>& r) {
  // "<read>" stands for success, so expected messages can assert a read worked.
  return r ? std::string("<read>") : r.error().message;
}

template <class T>
T read_ok(const std::string& text) {
  // On failure the message and text are reported, and a default T is returned so the caller's
  // later checks still run.
  auto r = st::read_text<T>(text);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message) << "\n" << text;
  return r ? *r : T{};
}

struct ErrorCase {
  std::string text;
  std::string message;
};

template <class T>
void expect_errors(std::initializer_list<ErrorCase> cases) {
  // Each case must fail with exactly its message; a successful read compares as "<read>" and fails
  // the check.
  for (const auto& c : cases) EXPECT_EQ(error_of(st::read_text<T>(c.text)), c.message) << c.text;
}

}  // namespace

// ------------------------------------------------------------ generic forms

TEST(SettingsRules, SectionShapes) {
  // A string, a date-time, a short and a long positional array in place of a section.
  EXPECT_EQ(error_of(read_under_s<MTBSettings>("s = \"x\"")), "invalid type: string \"x\", expected struct MTBSettings");
  EXPECT_EQ(error_of(read_under_s<AnalysisEngineSettings>("s = 5")),
            "invalid type: integer `5`, expected struct AnalysisEngineSettings");
  // A date-time is not refused as a wrong type; it reads like an empty table, so the section's
  // first required field is reported missing.
  EXPECT_EQ(error_of(read_under_s<AnalysisEngineSettings>("s = 1979-05-27T07:32:00Z")),
            "missing field `integration_start`");
  EXPECT_EQ(error_of(read_under_s<DataPublisherSettings>("s = 1979-05-27")), "missing field `data_dir`");
  EXPECT_EQ(error_of(read_under_s<CommandDispatcherSettings>("s = 07:32:00")), "missing field `cmd_log_path`");
  EXPECT_EQ(error_of(read_under_s<RBSettings>("s = 1979-05-27T07:32:00")), "missing field `only_perfect_events`");
  EXPECT_EQ(error_of(read_under_s<LTBThresholdSettings>("s = 1979-05-27T07:32:00")),
            "missing field `set_ltb_thresholds`");

  // Fourteen positional values in the section's field order, left unclosed so tests can close it
  // or append more.
  const char* aes14 = "s = [270, 70, 10, 10, 50, false, 270, 70, 3, 10, 5, 0.2, 750, 250";
  EXPECT_EQ(error_of(read_under_s<AnalysisEngineSettings>(std::string(aes14) + "]")), "<read>");
  // Elements beyond the fourteenth are ignored, whatever their type, and the result equals the
  // default.
  auto extra = read_under_s<AnalysisEngineSettings>(std::string(aes14) + ", \"ignored\", {}]");
  ASSERT_TRUE(extra.has_value());
  EXPECT_EQ(*extra, AnalysisEngineSettings{});
  // One element short: the message names the count given and the count required.
  EXPECT_EQ(error_of(read_under_s<AnalysisEngineSettings>("s = [270, 70, 10, 10, 50, false, 270, 70, 3, 10, 5, 0.2, 750]")),
            "invalid length 13, expected struct AnalysisEngineSettings with 14 elements");
  // The required counts exceed the written default key counts, 16 against 15 lines for this
  // section, because optional fields also take a place in the positional form.
  EXPECT_EQ(error_of(read_under_s<MTBSettings>("s = [\"Zelk\", 0.0, false, \"Any\", 1.0, 0, true, true, 60, 30, 1, "
                                               "false, false, \"\", 30]")),
            "invalid length 15, expected struct MTBSettings with 16 elements");
  EXPECT_EQ(error_of(read_under_s<TofEventBuilderSettings>("s = [1,1,1,1,1,1,false,\"Smart\",1,1,1,false,[],false,0,0,0,"
                                                           "0,0,0,1,1,1,1,1,1,1,1]")),
            "invalid length 28, expected struct TofEventBuilderSettings with 29 elements");
  EXPECT_EQ(error_of(read_under_s<DataPublisherSettings>("s = []")),
            "invalid length 0, expected struct DataPublisherSettings with 11 elements");
  EXPECT_EQ(error_of(read_under_s<CommandDispatcherSettings>("s = [\"a\"]")),
            "invalid length 1, expected struct CommandDispatcherSettings with 5 elements");
  EXPECT_EQ(error_of(read_under_s<RBSettings>("s = [true]")), "invalid length 1, expected struct RBSettings with 12 elements");
  EXPECT_EQ(error_of(read_under_s<PreampSettings>("s = [true, \"Board\"]")),
            "invalid length 2, expected struct PreampSettings with 3 elements");

  // The positional form makes optional values set.
  auto eb = read_under_s<TofEventBuilderSettings>(
      "s = [1,1,1,1,1,1,false,\"Smart\",1,1,1,false,[],false,0,0,0,0,0,0,1,1,1,1,-1,1,1,-2,1]");
  ASSERT_TRUE(eb.has_value()) << eb.error().message;
  EXPECT_EQ(eb->ignore_mtb_link_ids, std::vector<uint8_t>{});
  EXPECT_EQ(eb->rbe_purge_limit2_n, -1);
  EXPECT_EQ(eb->rbe_purge_limit3_n, -2);
  EXPECT_EQ(eb->no_expect_dead_rbs, false);
  // The positional form reads here even with a fourth value after the empty table.
  auto board = read_under_s<ChannelMaskSettings>("s = [true, \"Board\", {}, 5]");
  ASSERT_TRUE(board.has_value());
  EXPECT_TRUE(board->set_channel_mask);
  EXPECT_EQ(board->set_strategy, ParameterSetStrategy::Board);
  EXPECT_TRUE(board->rb_channel_mask.empty());
}

TEST(SettingsRules, EnumerationForms) {
  auto strategy = [](const std::string& v) {
    // Only the set_strategy value varies; the other two fields are fixed so every error comes from
    // reading the enumeration.
    return read_under_s<ChannelMaskSettings>("s = { set_channel_mask = false, rb_channel_mask = {}, set_strategy = " + v +
                                             " }");
  };
  // A unit variant reads either from its name as a string or from a one-key table whose value is
  // an empty table or an empty array.
  const std::pair<const char*, ParameterSetStrategy> good[] = {
      {"\"ControlServer\"", ParameterSetStrategy::ControlServer},
      {"{ ControlServer = {} }", ParameterSetStrategy::ControlServer},
      {"{ ControlServer = [] }", ParameterSetStrategy::ControlServer},
      {"{ Board = {} }", ParameterSetStrategy::Board},
      {"\"Board\"", ParameterSetStrategy::Board},
  };
  for (auto [text, value] : good) {
    auto r = strategy(text);
    ASSERT_TRUE(r.has_value()) << text << ": " << r.error().message;
    EXPECT_EQ(r->set_strategy, value) << text;
  }
  // A table value needs exactly one key, and its payload must be an empty table or array. Values
  // that are neither string nor table are refused, and names match case-sensitively.
  const std::pair<const char*, const char*> bad[] = {
      {"{ ControlServer = 1 }", "expected table, found integer"},
      {"{ ControlServer = \"x\" }", "expected table, found string"},
      {"{ ControlServer = 1.5 }", "expected table, found float"},
      {"{ ControlServer = true }", "expected table, found boolean"},
      {"{ ControlServer = { a = 1 } }", "expected empty table"},
      {"{ ControlServer = [1] }", "expected empty table"},
      {"{ ControlServer = [{ a = 1 }] }", "expected empty array"},
      {"0", "wanted string or table"},
      {"[]", "wanted string or table"},
      {"{}", "wanted exactly 1 element, found 0 elements"},
      {"{ ControlServer = {}, Board = {} }", "wanted exactly 1 element, more than 1 element"},
      {"\"controlserver\"", "unknown variant `controlserver`, expected `ControlServer` or `Board`"},
      {"{ board = {} }", "unknown variant `board`, expected `ControlServer` or `Board`"},
  };
  for (auto [text, message] : bad) EXPECT_EQ(error_of(strategy(text)), message) << text;
}

TEST(SettingsRules, StringsAndKeysRoundTrip) {
  DataPublisherSettings p;
  // Quotes, a backslash, a tab, a newline, a control byte and a non-ASCII letter must all survive
  // writing and reading; the empty address too.
  p.data_dir = "a \"quoted\" \\ path\twith\ncontrol \x01 and ü";
  p.fc_pub_address = "";
  RBSettings rb;
  // "07" and "7" must stay separate keys, and keys holding a space, a dot or nothing must be
  // quoted to come back as one key.
  rb.rb_buff_strategy = {{"07", RBBufferStrategy::smart()}, {"7", RBBufferStrategy::events(3)},
                         {"RB 07.x", RBBufferStrategy::seconds(0.5f)}, {"", RBBufferStrategy::smart()}};
  EXPECT_EQ(read_ok<DataPublisherSettings>(st::write_text(p).value()), p);
  EXPECT_EQ(read_ok<RBSettings>(st::write_text(rb).value()), rb);
}

namespace {

// The text a float field's value is written as, and what reading that text gives.
template <class F>
std::pair<std::string, F> written_and_read(F v) {
  // write returns a variant whose string alternative is the value's TOML text; it is parsed as key
  // x and decoded back through the same codec.
  const std::string text = std::get<std::string>(st::Codec<void, F>::write(v).value());
  auto root = st::parse_text("x = " + text + "\n");
  EXPECT_TRUE(root.has_value()) << text << ": " << root.error().message;
  // A parse failure has already been reported; a zero value lets the caller's checks go on.
  if (!root) return {text, F{}};
  auto back = st::Codec<void, F>::read(*root->get("x"), "x");
  EXPECT_TRUE(back.has_value()) << text;
  return {text, back ? *back : F{}};
}

}  // namespace

TEST(SettingsRules, FloatsReadBackBitForBit) {
  using D = std::numeric_limits<double>;
  // Signed zeros, extremes, the smallest normals and subnormals, and infinities must each read
  // back bit for bit, which also checks a zero's sign.
  const double doubles[] = {
      0.0, -0.0, 0.1, 42000000000.0, D::max(), -D::max(), D::lowest(), 1e308, -1.797e308, D::min(), -D::min(),
      2.2e-308, std::nextafter(D::min(), 0.0), D::denorm_min(), -D::denorm_min(), 1e-320, 5e-324,
      // about the longest positional text the parser reads (128 characters)
      1e125, -1e125, 1e126, 1e-126, -1e-126, 1.2345678901234567e-110, 9.999999999999999e124, -9.999999999999999e123,
      D::infinity(), -D::infinity()};
  for (double v : doubles) {
    const auto [text, back] = written_and_read(v);
    EXPECT_EQ(std::bit_cast<uint64_t>(back), std::bit_cast<uint64_t>(v)) << text;
    // The positional form wherever the parser reads it.
    if (std::isfinite(v)) {
      // The expected text is float_text with ".0" added when it has no dot, unless that exceeds
      // kMaxTomlNumberText, when exponent_text is expected.
      std::string positional = float_text(v);
      if (positional.find('.') == std::string::npos) positional += ".0";
      EXPECT_EQ(text, positional.size() <= st::kMaxTomlNumberText ? positional : exponent_text(v));
    }
  }
  // "1" plus 125 zeros plus ".0" is 128 characters, the longest kept positional; 1e126 would need
  // 129 and is written as "1e126".
  EXPECT_EQ(written_and_read(1e125).first, "1" + std::string(125, '0') + ".0");
  EXPECT_EQ(written_and_read(1e126).first, "1e126");
  // "-0." plus 125 zeros plus "1" is 129 characters, one over the limit, so the minus sign alone
  // pushes this value to exponent form while 1e-126 stays positional.
  EXPECT_EQ(written_and_read(-1e-126).first, "-1e-126");
  EXPECT_EQ(written_and_read(-1.797e308).first, "-1.797e308");
  // A NaN is only checked for still being NaN after the round trip.
  EXPECT_TRUE(std::isnan(written_and_read(D::quiet_NaN()).second));
  // Reading errors still tell a float in positional notation.
  EXPECT_EQ(st::found_text(*st::parse_text("x = 1e126").value().get("x")), "floating point `1" + std::string(126, '0') + ".0`");

  // 32-bit values stay positional: their longest text has 64 characters.
  using F = std::numeric_limits<float>;
  const float floats[] = {F::max(), -F::max(), F::min(), F::denorm_min(), -F::denorm_min(),
                          std::nextafter(F::min(), 0.0f), 0.1f, -0.0f, 3e38f, 1e-40f};
  // Each float must round-trip exactly, with no exponent and at most 64 characters.
  for (float v : floats) {
    const auto [text, back] = written_and_read(v);
    EXPECT_EQ(std::bit_cast<uint32_t>(back), std::bit_cast<uint32_t>(v)) << text;
    EXPECT_EQ(text.find('e'), std::string::npos) << text;
    EXPECT_LE(text.size(), 64u) << text;
  }
}

// ------------------------------------------------------------ MTB section

TEST(MTBSettingsSection, DefaultWritten) {
  // Keys appear in field order. An optional field unset by default, such as use_fixed_deadtime, is
  // absent.
  EXPECT_EQ(default_text<MTBSettings>(),
            "trigger_type = \"Unknown\"\n"
            "trigger_prescale = 0.0\n"
            "use_combo_trigger = false\n"
            "global_trigger_type = \"Unknown\"\n"
            "global_trigger_prescale = 1.0\n"
            "poisson_trigger_rate = 0\n"
            "zelk_trigger_use_beta = true\n"
            "trace_suppression = true\n"
            "mtb_timeout_sec = 60\n"
            "mtb_moni_interval = 30\n"
            "rb_int_window = 1\n"
            "tiu_emulation_mode = false\n"
            "tiu_ignore_busy = false\n"
            "zindel_webhook = \"\"\n"
            "hb_send_interval = 30\n");
}

TEST(MTBSettingsSection, Reading) {
  const std::string base = default_text<MTBSettings>();
  EXPECT_EQ(read_ok<MTBSettings>(base), MTBSettings{});
  // An optional key added after the defaults is read as set, and writing puts it last, after
  // hb_send_interval.
  auto zelk = read_ok<MTBSettings>(replace_line(base, "trigger_type", "\"Zelk\"") + "use_fixed_deadtime = true\n");
  // to_u8 exposes the numeric value of the variant that was read.
  EXPECT_EQ(to_u8(zelk.trigger_type), 4);
  EXPECT_EQ(zelk.use_fixed_deadtime, true);
  std::string back = st::write_text(zelk).value();
  EXPECT_NE(back.find("trigger_type = \"Zelk\"\n"), std::string::npos);
  EXPECT_TRUE(back.ends_with("use_fixed_deadtime = true\n"));
  // 255 is the largest u8; 256 and -1 are refused below.
  EXPECT_EQ(read_ok<MTBSettings>(replace_line(base, "rb_int_window", "255")).rb_int_window, 255);
  EXPECT_EQ(read_ok<MTBSettings>(base + "unknown = { x = [1, 2] }\n"), MTBSettings{});

  // With trigger_type and hb_send_interval both removed, the earlier field in declaration order is
  // reported. An integer where an enumeration belongs gets the generic "wanted string or table",
  // and 4294967296 is 2^32, one past u32.
  expect_errors<MTBSettings>({
      {without_line(base, "trace_suppression"), "missing field `trace_suppression`"},
      {without_line(without_line(base, "trigger_type"), "hb_send_interval"), "missing field `trigger_type`"},
      {"", "missing field `trigger_type`"},
      {replace_line(base, "trigger_type", "\"zelk\""),
       "unknown variant `zelk`, expected one of `Unknown`, `Any`, `Track`, `TrackCentral`, `Zelk`, `Zelk633`, "
       "`Zelk422`, `Zelk211`, `TrackUmbCentral`, `Zelk1044`, `UmbCube`, `UmbCubeZ`, `UmbCorCube`, `CorCubeSide`, "
       "`Umb3Cube`, `Poisson`, `Forced`, `FixedRate`, `ConfigurableTrigger`"},
      {replace_line(base, "trigger_type", "4"), "wanted string or table"},
      {replace_line(base, "rb_int_window", "256"), "invalid value: integer `256`, expected u8"},
      {replace_line(base, "rb_int_window", "-1"), "invalid value: integer `-1`, expected u8"},
      {replace_line(base, "poisson_trigger_rate", "4294967296"), "invalid value: integer `4294967296`, expected u32"},
      {replace_line(base, "mtb_timeout_sec", "-5"), "invalid value: integer `-5`, expected u64"},
      {replace_line(base, "zindel_webhook", "1"), "invalid type: integer `1`, expected a string"},
      {replace_line(base, "use_combo_trigger", "\"true\""), "invalid type: string \"true\", expected a boolean"},
  });
}

// ------------------------------------------------------ event builder section

TEST(EventBuilderSection, DefaultWritten) {
  // te_timeout_sec_combo and holdoff are optional but set by default. The optional fields read
  // later in Reading are unset and absent here.
  EXPECT_EQ(default_text<TofEventBuilderSettings>(),
            "cachesize = 100000\nn_mte_per_loop = 1\nn_rbe_per_loop = 40\nte_timeout_sec = 30\n"
            "te_timeout_sec_combo = 30\nholdoff = 0\nsort_events = false\nbuild_strategy = \"Adaptive\"\n"
            "greediness = 3\nwait_nrb = 40\nhb_send_interval = 30\nonly_save_interesting = false\n"
            "thr_n_hits_umb = 0\nthr_n_hits_cbe = 0\nthr_n_hits_cor = 0\nthr_tot_edep_umb = 0.0\n"
            "thr_tot_edep_cbe = 0.0\nthr_tot_edep_cor = 0.0\n");
}

TEST(EventBuilderSection, Reading) {
  const std::string base = default_text<TofEventBuilderSettings>();
  // Dropping both optional lines still reads, leaves them unset, and writing then omits them.
  auto no_opt = read_ok<TofEventBuilderSettings>(without_line(without_line(base, "te_timeout_sec_combo"), "holdoff"));
  EXPECT_FALSE(no_opt.te_timeout_sec_combo.has_value());
  EXPECT_FALSE(no_opt.holdoff.has_value());
  std::string back = st::write_text(no_opt).value();
  EXPECT_EQ(back.find("holdoff"), std::string::npos);
  EXPECT_EQ(back.find("te_timeout_sec_combo"), std::string::npos);

  // Optional fields absent from the default can be added. Negative purge limits 2 and 3 are
  // accepted, and an empty list writes back as [].
  auto extra = read_ok<TofEventBuilderSettings>(base +
                                                "rbe_purge_limit2_n = -5\nrbe_purge_limit3_n = -5\n"
                                                "no_expect_dead_rbs = false\nignore_mtb_link_ids = []\n");
  EXPECT_EQ(extra.rbe_purge_limit2_n, -5);
  EXPECT_EQ(extra.rbe_purge_limit3_n, -5);
  EXPECT_EQ(extra.no_expect_dead_rbs, false);
  EXPECT_EQ(extra.ignore_mtb_link_ids, std::vector<uint8_t>{});
  back = st::write_text(extra).value();
  for (const char* line : {"rbe_purge_limit2_n = -5\n", "rbe_purge_limit3_n = -5\n", "no_expect_dead_rbs = false\n",
                           "ignore_mtb_link_ids = []\n"})
    EXPECT_NE(back.find(line), std::string::npos) << line;
  EXPECT_EQ(read_ok<TofEventBuilderSettings>(back), extra);

  auto ids = read_ok<TofEventBuilderSettings>(base + "ignore_mtb_link_ids = [0, 7, 255]\n");
  EXPECT_NE(st::write_text(ids).value().find("ignore_mtb_link_ids = [0, 7, 255]\n"), std::string::npos);
  // 65535 is the largest u16; 65536 is refused below.
  EXPECT_EQ(read_ok<TofEventBuilderSettings>(replace_line(base, "hb_send_interval", "65535")).hb_send_interval, 65535);
  EXPECT_EQ(to_u8(read_ok<TofEventBuilderSettings>(replace_line(base, "build_strategy", "\"AdaptiveGreedy\""))
                      .build_strategy),
            1);
  // An integer for a float field reads as 1.0 and is written back with ".0".
  auto edep = read_ok<TofEventBuilderSettings>(replace_line(base, "thr_tot_edep_cbe", "1"));
  EXPECT_EQ(edep.thr_tot_edep_cbe, 1.0f);
  EXPECT_NE(st::write_text(edep).value().find("thr_tot_edep_cbe = 1.0\n"), std::string::npos);

  // rbe_purge_limit1_n is a u32, unlike limits 2 and 3, so -5 fails there. 2147483648 is 2^31, one
  // past i32, and the missing-field cases again follow declaration order.
  expect_errors<TofEventBuilderSettings>({
      {base + "rbe_purge_limit1_n = -5\n", "invalid value: integer `-5`, expected u32"},
      {base + "ignore_mtb_link_ids = [1, 256]\n", "invalid value: integer `256`, expected u8"},
      {base + "ignore_mtb_link_ids = 3\n", "invalid type: integer `3`, expected a sequence"},
      {base + "rbe_purge_limit2_n = 2147483648\n", "invalid value: integer `2147483648`, expected i32"},
      {replace_line(base, "greediness", "256"), "invalid value: integer `256`, expected u8"},
      {replace_line(base, "hb_send_interval", "65536"), "invalid value: integer `65536`, expected u16"},
      {replace_line(base, "build_strategy", "\"adaptive\""),
       "unknown variant `adaptive`, expected one of `Unknown`, `Smart`, `Adaptive`, `AdaptiveThorough`, "
       "`AdaptiveGreedy`, `WaitForNBoards`"},
      {without_line(base, "wait_nrb"), "missing field `wait_nrb`"},
      {without_line(without_line(base, "wait_nrb"), "cachesize"), "missing field `cachesize`"},
  });
}

// ----------------------------------------------- publisher and dispatcher

TEST(PublisherDispatcherSections, ReadingAndWriting) {
  const std::string pub = default_text<DataPublisherSettings>();
  const std::string cmd = default_text<CommandDispatcherSettings>();
  EXPECT_EQ(read_ok<DataPublisherSettings>(pub), DataPublisherSettings{});
  EXPECT_EQ(read_ok<CommandDispatcherSettings>(cmd), CommandDispatcherSettings{});
  EXPECT_NE(pub.find("data_dir = \"\"\n"), std::string::npos);
  EXPECT_NE(pub.find("fc_pub_address = \"\"\n"), std::string::npos);
  // The dispatcher's whole default text is pinned exactly, key order included.
  EXPECT_EQ(cmd,
            "cmd_log_path = \"/home/zelk/log\"\ncc_server_address = \"tcp://127.0.0.1:42000\"\n"
            "fc_sub_address = \"tcp://127.0.0.1:41662\"\ncmd_listener_interval_sec = 1\ndeny_all_requests = false\n");
  EXPECT_EQ(read_ok<DataPublisherSettings>(replace_line(pub, "discard_event_fraction", "1")).discard_event_fraction, 1.0f);
  // An unknown table after the section's keys is ignored.
  EXPECT_EQ(read_ok<DataPublisherSettings>(pub + "[extra]\nx = 1\n"), DataPublisherSettings{});

  // Each message names the field's own integer width: u16 for hb_send_interval, usize for
  // mbytes_per_file, u32 for send_rbwf_every_x_event.
  expect_errors<DataPublisherSettings>({
      {without_line(pub, "hb_send_interval"), "missing field `hb_send_interval`"},
      {without_line(without_line(pub, "hb_send_interval"), "fc_pub_address"), "missing field `fc_pub_address`"},
      {replace_line(pub, "hb_send_interval", "65536"), "invalid value: integer `65536`, expected u16"},
      {replace_line(pub, "mbytes_per_file", "-1"), "invalid value: integer `-1`, expected usize"},
      {replace_line(pub, "send_rbwf_every_x_event", "-1"), "invalid value: integer `-1`, expected u32"},
      {replace_line(pub, "discard_event_fraction", "\"x\""), "invalid type: string \"x\", expected f32"},
  });
  expect_errors<CommandDispatcherSettings>({
      {"", "missing field `cmd_log_path`"},
      {replace_line(cmd, "cmd_listener_interval_sec", "-1"), "invalid value: integer `-1`, expected u64"},
  });
}

// -------------------------------------------------- readout-board section

TEST(RBSettingsSection, Defaults) {
  RBSettings rb;
  // Forty default entries, all smart. Keys 10, 37, 38, 43, 44 and 45 are absent while 46 is
  // present, so the defaults are not a contiguous run of numbers.
  EXPECT_EQ(rb.rb_buff_strategy.size(), 40u);
  for (const char* absent : {"10", "37", "38", "43", "44", "45"}) EXPECT_FALSE(rb.rb_buff_strategy.contains(absent));
  for (const auto& [key, value] : rb.rb_buff_strategy) EXPECT_EQ(value, RBBufferStrategy::smart()) << key;
  EXPECT_TRUE(rb.rb_buff_strategy.contains("46"));
  EXPECT_EQ(read_ok<RBSettings>(default_text<RBSettings>()), rb);
}

TEST(RBSettingsSection, BufferStrategies) {
  std::string base = default_text<RBSettings>();
  // base keeps only the lines before the [rb_buff_strategy] header, so with_map can append any
  // map; that header must be in the written default.
  base = base.substr(0, base.find("[rb_buff_strategy]"));
  auto with_map = [&](const std::string& entries) { return base + "[rb_buff_strategy]\n" + entries; };

  // Unit values come as a string or a one-key table with {} or [], and newtype values as a one-key
  // table. "07", "7" and "RB07" stay three keys, giving 8 entries.
  auto r = read_ok<RBSettings>(with_map("1 = \"ActuallySmart\"\n2 = { NEvents = 100 }\n3 = { NSeconds = 2 }\n"
                                        "4 = { ActuallySmart = {} }\n5 = { ActuallySmart = [] }\n07 = \"ActuallySmart\"\n"
                                        "7 = \"ActuallySmart\"\nRB07 = { NEvents = 0 }\n"));
  EXPECT_EQ(r.rb_buff_strategy.size(), 8u);
  EXPECT_EQ(r.rb_buff_strategy.at("2"), RBBufferStrategy::events(100));
  EXPECT_EQ(r.rb_buff_strategy.at("3"), RBBufferStrategy::seconds(2.0f));
  EXPECT_EQ(r.rb_buff_strategy.at("4"), RBBufferStrategy::smart());
  EXPECT_TRUE(r.rb_buff_strategy.contains("07") && r.rb_buff_strategy.contains("7"));
  EXPECT_EQ(read_ok<RBSettings>(st::write_text(r).value()), r);

  // An empty map reads as empty and is still written with its header and no entries.
  auto empty = read_ok<RBSettings>(with_map(""));
  EXPECT_TRUE(empty.rb_buff_strategy.empty());
  EXPECT_NE(st::write_text(empty).value().find("[rb_buff_strategy]\n"), std::string::npos);

  RBSettings two;
  // A newtype entry is written as its own subtable under the map, holding the variant key and its
  // value.
  two.rb_buff_strategy = {{"3", RBBufferStrategy::events(10)}, {"4", RBBufferStrategy::smart()}};
  std::string text = st::write_text(two).value();
  EXPECT_NE(text.find("[rb_buff_strategy.3]\nNEvents = 10\n"), std::string::npos) << text;
  EXPECT_EQ(read_ok<RBSettings>(text), two);

  // rb_moni_interval lies in base, above the map header; the integer 5 reads as 5.0 and is written
  // that way.
  auto moni = read_ok<RBSettings>(replace_line(with_map(""), "rb_moni_interval", "5"));
  EXPECT_EQ(moni.rb_moni_interval, 5.0f);
  EXPECT_NE(st::write_text(moni).value().find("rb_moni_interval = 5.0\n"), std::string::npos);

  // Cases that leave the map out must append rb_buff_strategy, since omitting it is itself the
  // missing-field error. Variant names are case-sensitive, and a newtype variant given as a bare
  // string is refused.
  expect_errors<RBSettings>({
      {with_map("1 = { NEvents = 65536 }\n"), "invalid value: integer `65536`, expected u16"},
      {with_map("1 = { NEvents = -1 }\n"), "invalid value: integer `-1`, expected u16"},
      {with_map("1 = { NEvents = 2.5 }\n"), "invalid type: floating point `2.5`, expected u16"},
      {with_map("1 = \"NEvents\"\n"), "invalid type: unit variant, expected newtype variant"},
      {with_map("1 = \"Smart\"\n"), "unknown variant `Smart`, expected one of `NEvents`, `NSeconds`, `ActuallySmart`"},
      {with_map("1 = {}\n"), "wanted exactly 1 element, found 0 elements"},
      {with_map("1 = { NEvents = 1, NSeconds = 1 }\n"), "wanted exactly 1 element, more than 1 element"},
      {with_map("1 = 5\n"), "wanted string or table"},
      {with_map("1 = { ActuallySmart = 1 }\n"), "expected table, found integer"},
      {replace_line(base, "tof_op_mode", "\"default\"") + "rb_buff_strategy = {}\n",
       "unknown variant `default`, expected one of `Unknown`, `Default`, `RBHighThroughput`, `RBCalcCRC32`, "
       "`RBWaveform`"},
      {replace_line(base, "data_type", "\"physics\"") + "rb_buff_strategy = {}\n",
       "unknown variant `physics`, expected one of `Unknown`, `VoltageCalibration`, `TimingCalibration`, `Noi`, "
       "`Physics`, `RBTriggerPeriodic`, `RBTriggerPoisson`, `MTBTriggerPoisson`"},
      {base + "rb_buff_strategy = [1]\n", "invalid type: sequence, expected a map"},
      {base, "missing field `rb_buff_strategy`"},
      {replace_line(base, "trigger_fixed_rate", "-1") + "rb_buff_strategy = {}\n",
       "invalid value: integer `-1`, expected u32"},
  });
}

// ------------------------------------------------- per-board parameter tables

TEST(BoardSections, Defaults) {
  ChannelMaskSettings cm;
  PreampSettings pa;
  LTBThresholdSettings ltb;
  // Fifty masks, RB01 through RB50, with every channel true; 20 RAT bias and threshold entries; no
  // set flag on; ControlServer as the strategy.
  EXPECT_EQ(cm.rb_channel_mask.size(), 50u);
  EXPECT_TRUE(cm.rb_channel_mask.contains("RB01") && cm.rb_channel_mask.contains("RB50"));
  for (const auto& [k, v] : cm.rb_channel_mask)
    for (bool b : v) EXPECT_TRUE(b) << k;
  EXPECT_EQ(pa.rat_preamp_biases.size(), 20u);
  EXPECT_EQ(ltb.rat_ltb_thresholds.size(), 20u);
  EXPECT_TRUE(pa.rat_preamp_biases.contains("RAT01") && pa.rat_preamp_biases.contains("RAT20"));
  // Index 15 is the last of the 16 bias values.
  EXPECT_EQ(pa.rat_preamp_biases.at("RAT07")[15], 58.0f);
  EXPECT_EQ(ltb.rat_ltb_thresholds.at("RAT20"), (std::array<float, 3>{40.0f, 32.0f, 375.0f}));
  EXPECT_FALSE(cm.set_channel_mask || pa.set_preamp_voltages || ltb.set_ltb_thresholds);
  EXPECT_EQ(cm.set_strategy, ParameterSetStrategy::ControlServer);
  EXPECT_EQ(read_ok<ChannelMaskSettings>(default_text<ChannelMaskSettings>()), cm);
  EXPECT_EQ(read_ok<PreampSettings>(default_text<PreampSettings>()), pa);
  EXPECT_EQ(read_ok<LTBThresholdSettings>(default_text<LTBThresholdSettings>()), ltb);
}

TEST(BoardSections, Tables) {
  // The mask for key 7 has ten values and the one for rb99 has nine. Both read, but key 7 is
  // written back with its first nine values only, dropping the tenth.
  auto cm = read_ok<ChannelMaskSettings>(
      "set_channel_mask = true\nset_strategy = { Board = {} }\n"
      "[rb_channel_mask]\n7 = [true, false, true, true, true, true, true, true, true, false]\nrb99 = "
      "[false, false, false, false, false, false, false, false, false]\n");
  EXPECT_EQ(cm.rb_channel_mask.size(), 2u);
  EXPECT_FALSE(cm.rb_channel_mask.at("7")[1]);
  std::string text = st::write_text(cm).value();
  // The table form { Board = {} } is written back as the plain string form.
  EXPECT_NE(text.find("set_strategy = \"Board\"\n"), std::string::npos);
  EXPECT_NE(text.find("7 = [true, false, true, true, true, true, true, true, true]\n"), std::string::npos);
  EXPECT_EQ(read_ok<ChannelMaskSettings>(text), cm);

  auto pa = read_ok<PreampSettings>("set_preamp_voltages = false\nset_strategy = \"ControlServer\"\n"
                                    "rat_preamp_biases = { RAT21 = [58,58,58,58,58,58,58,58,58,58,58,58,58,58,58,58] }\n");
  EXPECT_EQ(pa.rat_preamp_biases.at("RAT21")[3], 58.0f);
  auto ltb = read_ok<LTBThresholdSettings>(
      "set_ltb_thresholds = true\nset_strategy = \"Board\"\nrat_ltb_thresholds = { a = [1e39, -1e39, 0] }\n");
  EXPECT_TRUE(std::isinf(ltb.rat_ltb_thresholds.at("a")[0]) && ltb.rat_ltb_thresholds.at("a")[0] > 0);
  EXPECT_TRUE(std::isinf(ltb.rat_ltb_thresholds.at("a")[1]) && ltb.rat_ltb_thresholds.at("a")[1] < 0);
  EXPECT_NE(st::write_text(ltb).value().find("a = [inf, -inf, 0.0]\n"), std::string::npos);

  const std::string head = "set_preamp_voltages = false\nset_strategy = \"ControlServer\"\n";
  // A bias array needs exactly 16 values: 15 fails on length, and a string among them fails on
  // type.
  expect_errors<PreampSettings>({
      {head + "rat_preamp_biases = { R = [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15] }\n",
       "invalid length 15, expected an array of length 16"},
      {head + "rat_preamp_biases = { R = 1 }\n", "invalid type: integer `1`, expected an array of length 16"},
      {head + "rat_preamp_biases = { R = [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,\"x\"] }\n",
       "invalid type: string \"x\", expected f32"},
      {head + "rat_preamp_biases = 3\n", "invalid type: integer `3`, expected a map"},
      {"set_strategy = \"ControlServer\"\nrat_preamp_biases = {}\n", "missing field `set_preamp_voltages`"},
      {"set_preamp_voltages = 1\n", "invalid type: integer `1`, expected a boolean"},
  });
  // The misspelled key is skipped as unknown, so the real one is reported missing. Mask entries
  // must be booleans, and integers are not converted.
  expect_errors<ChannelMaskSettings>({
      {"set_chanel_mask = true\nset_strategy = \"Board\"\nrb_channel_mask = {}\n", "missing field `set_channel_mask`"},
      {"set_channel_mask = true\nset_strategy = \"board\"\nrb_channel_mask = {}\n",
       "unknown variant `board`, expected `ControlServer` or `Board`"},
      {"set_channel_mask = true\nset_strategy = \"Board\"\nrb_channel_mask = { a = [1,1,1,1,1,1,1,1,1] }\n",
       "invalid type: integer `1`, expected a boolean"},
  });
}
