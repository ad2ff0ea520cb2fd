// The evaluator by feature: each row is (expression, expected value or error, data).
#include "cel_rows.h"

namespace tessaly::cel {
namespace {

// The literal -9223372036854775808 must parse even though 9223372036854775808 alone is refused, so
// the minus is taken together with the digits. The expectation is written as arithmetic so it does
// not rest on that rule. 1e-324 must be accepted and divide to exactly 0.0, while 1e309 is
// refused. In strings \xFF is one code point, so size is 1; in bytes it is one byte, equal to
// octal \377. Raw strings keep backslashes, and triple quotes allow newlines and inner quotes.
TEST(CelLiterals, DecodeByTheLanguageRules) {
  check_rows({
      {"-9223372036854775808", "-9223372036854775807 - 1"},
      {"9223372036854775807", "0x7fffffffffffffff"},
      {"0xFFu", "255u"},
      {"18446744073709551615u", "0xffffffffffffffffu"},
      {".5", "0.5"},
      {"2e-3", "0.002"},
      {"1e-324 / 2.0 == 0.0", "true"},
      {"\"\\xFF\"", "'ÿ'"},
      {"size(b\"\\xFF\")", "1"},
      {"size(\"\\xFF\")", "1"},
      {"b'\\377' == b'\\xff'", "true"},
      {"'\\u00e9\\U0001F600'", "'é😀'"},
      {"r'\\n'", "'\\\\n'"},
      {"r'\\'", "'\\\\'"},
      {"'''a\n'b'''", "'a\\n\\'b'"},
      {"\"\"\"x\"y\"\"\"", "'x\"y'"},
      {"rb'\\x'", "b'\\\\x'"},
      {"'\\a\\b\\f\\n\\r\\t\\v\\?\\`'", "'\\x07\\x08\\x0c\\x0a\\x0d\\x09\\x0b?`'"},
      {"1 // comment\n + 2", "3"},
      {"'\\s'", "!Parse"},
      {"'\\uD800'", "!Parse"},
      {"'\\U00110000'", "!Parse"},
      {"b'\\u00e9'", "!Parse"},
      {"'abc", "!Parse"},
      {"'a\nb'", "!Parse"},
      {"18446744073709551616u", "!Parse"},
      {"0x10000000000000000", "!Parse"},
      {"9223372036854775808", "!Parse"},
      {"1e309", "!Parse"},
  });
}

// data.if and data.while parse as field selections, but a bare if and true.in do not. has() needs
// a field selection, and a macro's first argument must be a simple name. A wrong argument count
// for all fails at evaluation, not parse. Trailing commas are allowed in list and map literals but
// not in calls. A control character inside quotes is kept, while a NUL in the source, '#' and a
// raw 0xFF byte are refused. The conditional groups to the right.
TEST(CelParse, RejectsWhatTheGrammarDoesNot) {
  check_rows({
      {"data.if", "!NoSuchKey", R"({})"},
      {"data.while", "1u", R"({"while": 1})"},
      {"if", "!Parse"},
      {"if(1)", "!Parse"},
      {"true.in", "!Parse"},
      {"has(1)", "!Parse"},
      {"has(data)", "!Parse"},
      {"has(data['a'])", "!Parse"},
      {"[1].all(1, true)", "!Parse"},
      {"[1].map(.x, x)", "!Parse"},
      {"[1].all(1, 2, true)", "!NoMatchingOverload"},
      {"T{a: 1}", "!Parse"},
      {"a.b.T{a: 1}", "!Parse"},
      {"(1", "!Parse"},
      {"1 +", "!Parse"},
      {"f(1,)", "!Parse"},
      {"[1, 2,]", "[1, 2]"},
      {"{'a': 1,}", "{'a': 1}"},
      {"1 = 2", "!Parse"},
      {"a & b", "!Parse"},
      {"1 ? 2", "!Parse"},
      {"\"a\x01\"", "'a\\x01'"},
      {std::string("1 +\0 2", 6), "!Parse"},
      {"1 # 2", "!Parse"},
      {"'\xff'", "!Parse"},
      {"true ? 1 : false ? 2 : 3", "1"},
      {"!!true", "true"},
      {"--1", "1"},
  });
}

// Positions are line:column and both start at 1. In "(1 + 2))" the stray ')' is the eighth
// character; after the newline in "1 +\n  )" the count restarts, giving 2:3.
TEST(CelParse, ErrorsAreOneLineWithPosition) {
  EXPECT_EQ(run("(1 + 2))"), "parse:1:8: unexpected token ')'");
  EXPECT_EQ(run("1 +\n  )"), "parse:2:3: unexpected token ')'");
  EXPECT_EQ(run("T{a: 1}"), "parse:1:2: message construction is not supported");
  EXPECT_EQ(run("has(a[1])"), "parse:1:1: invalid argument to has() macro");
  EXPECT_EQ(run("[1].exists(1, true)"), "parse:1:12: argument must be a simple name");
  // The column counts code points: ' é ' + space + '+' + space puts the bare é at column 7, where
  // counting UTF-8 bytes would give 9.
  EXPECT_EQ(run("'é' + é"), "parse:1:7: unexpected character");
}

// nested(2, "(", "1", ")") builds "((1))".
std::string nested(int n, const std::string& open, const std::string& inner,
                   const std::string& close) {
  std::string s;
  for (int i = 0; i < n; ++i) s += open;
  s += inner;
  for (int i = 0; i < n; ++i) s += close;
  return s;
}

// chain(3, "+") builds "true+true+true"; terms below 2 leave just "true".
std::string chain(int terms, const std::string& op) {
  std::string s = "true";
  for (int i = 1; i < terms; ++i) s += op + "true";
  return s;
}

// The limit is 100 levels for parentheses, lists, maps, calls and unary minus: 100 levels parse
// and 101 do not. A 150-term '+' chain inside a list is a parse error; if it parsed, adding bools
// would end in an evaluation error instead, so long binary chains also count toward depth. 32-term
// || and && chains stay within the limit. Inputs 100,000 levels deep, including unterminated ones
// and a long .a selection chain, must end as parse errors as well.
TEST(CelDepth, NestingIsBoundedWhileParsing) {
  check_rows({
      {nested(100, "(", "1", ")"), "1"},
      {nested(101, "(", "1", ")"), "!Parse"},
      {nested(100, "[", "1", "]"), nested(100, "[", "1", "]")},
      {nested(101, "[", "1", "]"), "!Parse"},
      {nested(101, "{1:", "1", "}"), "!Parse"},
      {nested(101, "size(", "[]", ")"), "!Parse"},
      {nested(101, "-", "1", ""), "!Parse"},
      {"[" + chain(150, "+") + "]", "!Parse"},
      {chain(32, " || "), "true"},
      {chain(32, " && "), "true"},
      {nested(100'000, "(", "", ""), "!Parse"},
      {nested(100'000, "[", "", ""), "!Parse"},
      {nested(100'000, "!", "true", ""), "!Parse"},
      {nested(100'000, "", "data", ".a"), "!Parse"},
  });
  // Column 102 is one past the 101 opening parentheses, the position of the innermost 1.
  EXPECT_EQ(run(nested(101, "(", "1", ")")),
            "parse:1:102: expression nests deeper than 100 levels");
}

// Integer results outside the int64 or uint64 range are Overflow errors, including INT64_MIN / -1
// and % -1. 4611686018427387904 is 2^62, so doubling it gives 2^63, one past the int64 maximum;
// 4294967296u squared is 2^64. Division truncates toward zero (-7 / 2 = -3), and the remainder
// takes the dividend's sign (-7 % 3 = -1, 7 % -3 = 1). Doubles divide by zero to infinities and
// NaN. They have no %, and mixing int with double has no overload.
TEST(CelArithmetic, OverflowAndDivisionEdges) {
  check_rows({
      {"9223372036854775807 + 1", "!Overflow"},
      {"-9223372036854775808 - 1", "!Overflow"},
      {"-(-9223372036854775808)", "!Overflow"},
      {"-9223372036854775808 / -1", "!Overflow"},
      {"-9223372036854775808 % -1", "!Overflow"},
      {"4611686018427387904 * 2", "!Overflow"},
      {"18446744073709551615u + 1u", "!Overflow"},
      {"0u - 1u", "!Overflow"},
      {"4294967296u * 4294967296u", "!Overflow"},
      {"-1u", "!NoMatchingOverload"},
      {"1 / 0", "!DivisionByZero"},
      {"1u % 0u", "!ModulusByZero"},
      {"1 % 0", "!ModulusByZero"},
      {"-7 / 2", "-3"},
      {"-7 % 3", "-1"},
      {"7 % -3", "1"},
      {"1.0 / 0.0", "double('Infinity')"},
      {"-1.0 / 0.0", "double('-Infinity')"},
      {"0.0 / 0.0 != 0.0 / 0.0", "true"},
      {"5.0 % 2.0", "!NoMatchingOverload"},
      {"1 + 1.0", "!NoMatchingOverload"},
      {"'a' + 'b'", "'ab'"},
      {"b'a' + b'b'", "b'ab'"},
      {"[1] + [2.0]", "[1, 2.0]"},
      {"3 - 5", "-2"},
      {"2.5 * 2.0", "5.0"},
  });
}

// JSON numbers bind as uint: data.port + 1 has no overload, while + 1u gives 588u. Comparisons
// across int, uint and double use exact values. 9007199254740993 (2^53 + 1) exceeds 2^53 as a
// double, and the largest uint is below the double 2^64. NaN compares false both ways. Ordering of
// lists, null or mixed kinds is refused. Indexes may be uint or whole doubles; fractional,
// out-of-range and negative indexes are InvalidArgument. Bytes compare unsigned, and strings
// compare by code point.
TEST(CelNumbers, CompareAcrossKindsByValue) {
  const std::string port = R"({"port": 587})";
  check_rows({
      {"data.port == 587", "true", port},
      {"data.port == 587.0", "true", port},
      {"data.port + 1", "!NoMatchingOverload", port},
      {"data.port + 1u", "588u", port},
      {"int(data.port) + 1", "588", port},
      {"[1] == [1.0]", "true"},
      {"{1: 'a'} == {1u: 'a'}", "true"},
      {"1 == '1'", "false"},
      {"null == {}", "false"},
      {"'a' < 1", "!NoMatchingOverload"},
      {"null < null", "!NoMatchingOverload"},
      {"[1] < [2]", "!NoMatchingOverload"},
      {"9007199254740993 > 9007199254740992.0", "true"},
      {"9007199254740993 == 9007199254740992.0", "false"},
      {"18446744073709551615u > 1.8446744073709552e19", "false"},
      {"-1 < 0u", "true"},
      {"1.5 > 1", "true"},
      {"0.0/0.0 < 1", "false"},
      {"0.0/0.0 >= 1", "false"},
      {"[7, 8, 9][dyn(0u)]", "7"},
      {"[7, 8, 9][2.0]", "9"},
      {"[7, 8, 9][1.5]", "!InvalidArgument"},
      {"[7, 8, 9][3]", "!InvalidArgument"},
      {"[7, 8, 9][-1]", "!InvalidArgument"},
      {"[1]['a']", "!NoMatchingOverload"},
      {"1 in [1.0, 2]", "true"},
      {"'a' in {'a': 1}", "true"},
      {"1 in 'abc'", "!NoMatchingOverload"},
      {"b'\\x80' > b'\\x7f'", "true"},
      {"'\\u00e9' > 'z'", "true"},
      {"false < true", "true"},
  });
}

// A decisive operand wins from either side: false for && and true for ||, even when the other side
// errors or is not a bool. Otherwise the left operand's error is reported, so swapping the sides
// of DivisionByZero and an undeclared x swaps which error appears. The conditional evaluates only
// its chosen branch, and a non-bool condition or ! applied to an int is an overload error.
TEST(CelLogic, ErrorsAreAbsorbedInEitherOrder) {
  check_rows({
      {"false && (1 / 0 == 1)", "false"},
      {"(1 / 0 == 1) && false", "false"},
      {"true || (1 / 0 == 1)", "true"},
      {"(1 / 0 == 1) || true", "true"},
      {"true && (1 / 0 == 1)", "!DivisionByZero"},
      {"(1 / 0 == 1) && true", "!DivisionByZero"},
      {"(1 / 0 == 1) && x", "!DivisionByZero"},
      {"x && (1 / 0 == 1)", "!UndeclaredReference:x"},
      {"false && 32", "false"},
      {"32 && false", "false"},
      {"'a' && 'b'", "!NoMatchingOverload"},
      {"true || 'b'", "true"},
      {"false || 'b'", "!NoMatchingOverload"},
      {"true ? 1 : 1 / 0", "1"},
      {"false ? 1 / 0 : 2", "2"},
      {"1 ? 2 : 3", "!NoMatchingOverload"},
      {"!1", "!NoMatchingOverload"},
      {"!false", "true"},
  });
}

// An unknown selection chain reports its first name, so foo.bar gives foo. dyn alone is
// undeclared, while int alone is a type value, and timestamp and duration types equal their
// google.protobuf names. An iteration variable shadows data, and a leading dot reaches the bound
// variable instead, so .x fails when x exists only inside the macro. lower('A'), the global
// contains and 'a'.int() are all overload errors.
TEST(CelNames, ResolveInScopeOrder) {
  check_rows({
      {"foo", "!UndeclaredReference:foo"},
      {"foo.bar", "!UndeclaredReference:foo"},
      {"dyn", "!UndeclaredReference:dyn"},
      {"dyn(1)", "1"},
      {"int", "type(1)"},
      {"type(type)", "type"},
      {"type(null)", "null_type"},
      {"type(data.port) == uint", "true", R"({"port": 587})"},
      {"type(timestamp(0)) == google.protobuf.Timestamp", "true"},
      {"type(duration('1s')) == google.protobuf.Duration", "true"},
      {"[1].map(data, data + 1)", "[2]", R"({"a": 1})"},
      {"[1u].map(x, .data.a + x)", "[2u]", R"({"a": 1})"},
      {"[1].map(x, .x)", "!UndeclaredReference:x"},
      {"[[1]].all(x, x.all(y, y == 1) && x.size() == 1)", "true"},
      {"lower('A')", "!NoMatchingOverload"},
      {"'a'.size()", "1"},
      {"'a'.int()", "!NoMatchingOverload"},
      {"contains('ab', 'a')", "!NoMatchingOverload"},
  });
}

// size counts code points for strings ('héllo😀' gives 6) but bytes for bytes (b'h\xc3\xa9' gives
// 3). An empty needle satisfies contains and endsWith. matches searches anywhere unless anchored,
// and '.' matches é as one character. An invalid pattern is InvalidArgument.
TEST(CelStrings, FunctionsCountCodePoints) {
  check_rows({
      {"size('héllo😀')", "6"},
      {"'héllo'.size()", "5"},
      {"size(b'h\\xc3\\xa9')", "3"},
      {"size([1, 2])", "2"},
      {"size({1: 2})", "1"},
      {"size('')", "0"},
      {"'abc'.contains('')", "true"},
      {"''.contains('a')", "false"},
      {"'abc'.startsWith('ab')", "true"},
      {"'abc'.endsWith('bc')", "true"},
      {"'abc'.endsWith('')", "true"},
      {"'foobar'.matches('o+b')", "true"},
      {"matches('foobar', '^bar')", "false"},
      {"'x'.matches('')", "true"},
      {"'é'.matches('^.$')", "true"},
      {"'a'.matches('(')", "!InvalidArgument"},
      {"size(1)", "!NoMatchingOverload"},
  });
}

// Double to int truncates toward zero, and the source must lie strictly inside the range.
// -9223372036854775808.0 is exactly -2^63 and is refused, while -9223372036854774784.0, the next
// double up (spacing 1024), converts. 9223372036854775807.0 rounds to 2^63 and NaN also overflows.
// int text may carry a sign but uint text may not, and neither allows spaces. bool accepts listed
// spellings but not 'TrUe'. Doubles print in their shortest form (1.0 gives '1'), and
// string(bytes) needs valid UTF-8.
TEST(CelConversions, RangeEdgesAndTexts) {
  check_rows({
      {"int(9223372036854775807u)", "9223372036854775807"},
      {"int(9223372036854775808u)", "!Overflow"},
      {"int(-9223372036854775808.0)", "!Overflow"},
      {"int(9223372036854775807.0)", "!Overflow"},
      {"int(-9223372036854774784.0)", "-9223372036854774784"},
      {"int(-1.9)", "-1"},
      {"int(0.0/0.0)", "!Overflow"},
      {"uint(-1)", "!Overflow"},
      {"uint(1.9)", "1u"},
      {"uint(18446744073709551616.0)", "!Overflow"},
      {"int('-42')", "-42"},
      {"int('+42')", "42"},
      {"int('4 2')", "!InvalidArgument"},
      {"int('')", "!InvalidArgument"},
      {"int('9223372036854775808')", "!Overflow"},
      {"uint('42')", "42u"},
      {"uint('-1')", "!InvalidArgument"},
      {"uint('+1')", "!InvalidArgument"},
      {"double('1.5e3')", "1500.0"},
      {"double('x')", "!InvalidArgument"},
      {"double(9007199254740993)", "9007199254740992.0"},
      {"bool('TrUe')", "!InvalidArgument"},
      {"bool('True')", "true"},
      {"bool('t')", "true"},
      {"bool('0')", "false"},
      {"bool('FALSE')", "false"},
      {"string(9876u)", "'9876'"},
      {"string(-12)", "'-12'"},
      {"string(123.456)", "'123.456'"},
      {"string(-0.0045)", "'-0.0045'"},
      {"string(1.0)", "'1'"},
      {"string(true)", "'true'"},
      {"string(b'abc')", "'abc'"},
      {"string(b'\\xff')", "!InvalidArgument"},
      {"bytes('é')", "b'\\xc3\\xa9'"},
      {"string(null)", "!NoMatchingOverload"},
      {"type(1u) == uint", "true"},
      {"type([]) == list && type({}) == map && type('') == string", "true"},
  });
}

// Timestamps print in UTC, with trailing fraction zeros dropped (.120 becomes .12) and offsets
// applied. The range is year 1 to 9999, so an offset or a 1ns step past either end overflows.
// -62135596801 is one second before the lower end. Parsing needs a date, a time and a zone, a real
// day and at most nine fraction digits. Durations print as seconds; bare '0' is accepted, but
// other unitless numbers and 'd' are not.
TEST(CelTime, TimestampsAndDurations) {
  const std::string ts = "timestamp('2009-02-13T23:31:30Z')";
  // getMonth gives 1 and getDayOfMonth 12 where getDate gives 13, so the first two count from
  // zero, as does getDayOfYear. An unsigned offset such as '02:00' counts as positive, so hour 23
  // becomes 1. Named zones are refused. Duration accessors return totals (3730s gives 62 minutes
  // and 3730 seconds), while getMilliseconds returns only the fraction part, 321.
  check_rows({
      {"string(timestamp('2009-02-13T23:31:30.120Z'))", "'2009-02-13T23:31:30.12Z'"},
      {"string(timestamp('2009-02-13T23:31:30+01:00'))", "'2009-02-13T22:31:30Z'"},
      {"int(" + ts + ")", "1234567890"},
      {"timestamp(1234567890) == " + ts, "true"},
      {"string(timestamp('0001-01-01T00:00:00Z'))", "'0001-01-01T00:00:00Z'"},
      {"string(timestamp('9999-12-31T23:59:59.999999999Z'))", "'9999-12-31T23:59:59.999999999Z'"},
      {"timestamp('0000-12-31T23:59:59Z')", "!Overflow"},
      {"timestamp('9999-12-31T23:59:59-01:00')", "!Overflow"},
      {"timestamp('0001-01-01T00:30:00+01:00')", "!Overflow"},
      {"timestamp('0001-01-01T00:00:00Z') - duration('1ns')", "!Overflow"},
      {"timestamp('9999-12-31T23:59:59.999999999Z') + duration('1ns')", "!Overflow"},
      {"timestamp(-62135596801)", "!Overflow"},
      {"timestamp('2009-02-13')", "!InvalidArgument"},
      {"timestamp('2009-02-30T00:00:00Z')", "!InvalidArgument"},
      {"timestamp('2009-02-13T23:31:30.1234567890Z')", "!InvalidArgument"},
      {"timestamp('2009-02-13T23:31:30')", "!InvalidArgument"},
      {"duration('320000000000s')", "!Overflow"},
      {"timestamp('9999-12-31T23:59:59Z') - timestamp('0001-01-01T00:00:00Z')", "!Overflow"},
      {"string(duration('1h2m3.5s'))", "'3723.5s'"},
      {"string(duration('60.001s'))", "'60.001s'"},
      {"string(duration('-1.5ms'))", "'-0.0015s'"},
      {"string(duration('1us') + duration('1µs') + duration('1ns'))", "'0.000002001s'"},
      {"duration('0') == duration('0s')", "true"},
      {"duration('1')", "!InvalidArgument"},
      {"duration('1d')", "!InvalidArgument"},
      {"duration('')", "!InvalidArgument"},
      {ts + " - timestamp('2009-02-13T23:29:00Z') == duration('150s')", "true"},
      {ts + " + duration('-30s') < " + ts, "true"},
      {ts + ".getFullYear()", "2009"},
      {ts + ".getMonth()", "1"},
      {ts + ".getDate()", "13"},
      {ts + ".getDayOfMonth()", "12"},
      {ts + ".getDayOfYear()", "43"},
      {ts + ".getDayOfWeek()", "5"},
      {ts + ".getHours()", "23"},
      {ts + ".getMinutes('UTC')", "31"},
      {ts + ".getSeconds()", "30"},
      {"timestamp('2009-02-13T23:31:20.123456789Z').getMilliseconds()", "123"},
      {ts + ".getDayOfMonth('+11:00')", "13"},
      {"timestamp('2009-02-13T02:00:00Z').getDayOfMonth('-02:30')", "11"},
      {ts + ".getHours('02:00')", "1"},
      {ts + ".getFullYear('-09:30')", "2009"},
      {"timestamp('2009-12-31T23:00:00Z').getFullYear('+01:00')", "2010"},
      {ts + ".getHours('Australia/Sydney')", "!InvalidArgument"},
      {"duration('10000s').getHours()", "2"},
      {"duration('3730s').getMinutes()", "62"},
      {"duration('3730s').getSeconds()", "3730"},
      {"duration('123.321456789s').getMilliseconds()", "321"},
      {"duration('1s').getFullYear()", "!NoMatchingOverload"},
  });
}

// Over a map, macros iterate its keys. all and exists absorb errors like && and ||: a false for
// all or a true for exists in any element wins, and otherwise the error surfaces. exists_one, map
// and filter need every element, so an error anywhere fails them. Three-argument map filters and
// then transforms. Non-bool predicates and non-container targets are overload errors, and an inner
// macro may reuse and shadow the outer variable name.
TEST(CelMacros, IterateListsAndMapKeys) {
  check_rows({
      {"[1, 2, 3].all(x, x > 0)", "true"},
      {"{'a': 1, 'b': 2}.all(k, k in ['a', 'b'])", "true"},
      {"[1, 2, 3].exists(x, x == 2)", "true"},
      {"{'a': 1}.exists(k, k == 'b')", "false"},
      {"[1, 2, 3].exists_one(x, x > 2)", "true"},
      {"[1, 2, 3].exists_one(x, x > 1)", "false"},
      {"{'a': 1, 'b': 2}.exists_one(k, k == 'a')", "true"},
      {"{'a': 1, 'b': 2}.map(k, k != 'a', k + '!')", "['b!']"},
      {"[1, 2, 3].map(x, x * 2)", "[2, 4, 6]"},
      {"[1, 2, 3].map(x, x > 1, x * 10)", "[20, 30]"},
      {"{'a': 1, 'b': 2}.map(k, k + k)", "['aa', 'bb']"},
      {"[1, 2, 3].filter(x, x != 2)", "[1, 3]"},
      {"{'a': 1, 'b': 2}.filter(k, k == 'b')", "['b']"},
      {"[].all(x, x)", "true"},
      {"[].exists(x, x)", "false"},
      {"[0, -1].all(x, 1 / x > 0)", "false"},
      {"[-1, 0].all(x, 1 / x > 0)", "false"},
      {"[1, 0].all(x, 1 / x > 0 || true)", "true"},
      {"[1, 0].all(x, 1 / x >= 1)", "!DivisionByZero"},
      {"[0, 1].exists(x, 1 / x == 1)", "true"},
      {"[1, 0].exists(x, 1 / x == 2)", "!DivisionByZero"},
      {"[1, 1, 0].exists_one(x, 1 / x == 1)", "!DivisionByZero"},
      {"[1, 0].map(x, 1 / x)", "!DivisionByZero"},
      {"[1, 2].filter(x, x)", "!NoMatchingOverload"},
      {"[1, 2].all(x, 'a')", "!NoMatchingOverload"},
      {"1.all(x, true)", "!NoMatchingOverload"},
      {"[1, 2].map(x, y)", "!UndeclaredReference:y"},
      {"[1].map(x, [2].map(x, x * 10))", "[[20]]"},
      {"[1, 2].map(x, x).map(y, y + 1)", "[2, 3]"},
  });
}

// int and uint keys with the same value collide, as do repeated strings, and double and null keys
// are refused, while true and 1 are distinct keys. Lookup by 1u or 1.0 finds key 1, but 1.5 or '1'
// is a missing key. has() tests only the last field: a missing intermediate key is NoSuchKey, and
// selecting into null or a number is an overload error. Nested JSON integers also bind as uint.
TEST(CelMaps, LiteralsSelectAndHas) {
  const std::string data = R"({"a": {"b": 1}, "n": null, "tls.crt": "PEM"})";
  check_rows({
      {"{0: 1, 0u: 2}", "!InvalidArgument"},
      {"{'a': 1, 'a': 2}", "!InvalidArgument"},
      {"{true: 1, 1: 2}", "{true: 1, 1: 2}"},
      {"{1.5: 1}", "!InvalidArgument"},
      {"{null: 1}", "!InvalidArgument"},
      {"{1: 'a'}[1u]", "'a'"},
      {"{1: 'a'}[1.0]", "'a'"},
      {"{1: 'a'}[1.5]", "!NoSuchKey"},
      {"{1: 'a'}['1']", "!NoSuchKey"},
      {"{'x': 1}.x", "1"},
      {"{'x': 1}.y", "!NoSuchKey"},
      {"null.x", "!NoMatchingOverload"},
      {"data['tls.crt']", "'PEM'", data},
      {"'tls.crt' in data", "true", data},
      {"has(data.a)", "true", data},
      {"has(data.z)", "false", data},
      {"has(data.a.b)", "true", data},
      {"has(data.z.b)", "!NoSuchKey", data},
      {"has(data.n.x)", "!NoMatchingOverload", data},
      {"has(data.a.b.c)", "!NoMatchingOverload", data},
      {"data.a", "{'b': 1u}", data},
  });
}

// Seven nested maps over ten elements need 10^7 innermost evaluations. Doubling 'ab' 25 times
// yields 2 × 2^25 = 67108864 characters, and 25 list self-concatenations yield 2^25 elements. 21
// pairings nest lists 21 deep with 2^21 leaves. Each must stop with LimitExceeded instead of
// finishing.
TEST(CelBounds, RunawayWorkFailsFast) {
  std::string ten = "[0,1,2,3,4,5,6,7,8,9]";
  std::string nested_maps = ten + ".map(a, " + ten + ".map(b, " + ten + ".map(c, " + ten +
                            ".map(d, " + ten + ".map(e, " + ten + ".map(f, " + ten +
                            ".map(g, g)))))))";
  std::string doubling_text = "['ab']";
  for (int i = 0; i < 25; ++i) doubling_text += ".map(x, x + x)";
  std::string pairs = "[1]";
  for (int i = 0; i < 21; ++i) pairs += ".map(x, [x, x])";
  std::string lists = "[[1]]";
  for (int i = 0; i < 25; ++i) lists = lists + ".map(x, x + x)";
  check_rows({
      {nested_maps, "!LimitExceeded"},
      {doubling_text, "!LimitExceeded"},
      {lists, "!LimitExceeded"},
      {pairs, "!LimitExceeded"},
  });
}

}  // namespace
}  // namespace tessaly::cel
