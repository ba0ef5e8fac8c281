"""InitFile: the variable names of the default init files, values set by name
with only their lines changed, values of the wrong kind refused, lines read as
the programs read them."""

from __future__ import annotations

import math

import pytest

import kvcsim
from kvcsim import InitFile, InitFileError, UnknownVariableError, ValueKindError

from conftest import CHECKOUT, PROGRAMS

BALL = (CHECKOUT / "models" / "JapaneseBouncingBall" / "JapaneseBouncingBall_init.txt").read_bytes()


def model_init(program: str) -> bytes:
    return next((CHECKOUT / "models").glob("*/" + PROGRAMS[program])).read_bytes()


def changed(before: str, after: str):
    """The 1-based numbers of the lines that differ, and the lines after."""
    a, b = before.split("\n"), after.split("\n")
    assert len(a) == len(b)
    return {i + 1: b[i] for i in range(len(a)) if a[i] != b[i]}


@pytest.mark.parametrize("program", PROGRAMS)
def test_every_value_line_of_a_default_init_file_has_a_name(program):
    text = model_init(program)
    init = InitFile.parse(text)
    s = init.sizes
    values = 2 * s["nx"] + s["ny"] + s["np"] + s["npint"] + s["nyint"] + s["npbool"] + s["nybool"] \
        + s["npstr"] + s["nystr"]
    assert len(init.names) == values
    # The name is the comment's first word: no blanks, no trailing colon.
    assert all(n and " " not in n and not n.endswith(":") for n in init.names)
    assert init.text().encode() == text


def test_the_ball_names_kinds_and_values():
    init = InitFile.parse(BALL)
    assert init.names == ["'高さ'", "'速度'", "der('高さ')", "der('速度')", "'新しい速度'", "e", "g",
                          "'バウンスの数'", "'飛行'", "'影響'"]
    kinds = {n: init.kind(n) for n in init.names}
    assert kinds["e"] == "real" and kinds["'バウンスの数'"] == "integer"
    assert kinds["'飛行'"] == kinds["'影響'"] == "boolean"
    assert (init.get("e"), init.get("'バウンスの数'"), init.get("'飛行'"), init.get("'影響'")) == \
        (0.8, 0, True, False)
    assert init.experiment() == dict(start_time=0.0, stop_time=5.0, step_size=0.001, tolerance=1e-6,
                                     method="rungekutta", output_format="csv", variable_filter=".*")


@pytest.mark.parametrize("name,value,line", [
    ("e", 0.5, "0.5 // e (coefficient of restitution)"),
    ("g", 10, "10.0 // g (gravitational acceleration)"),
    ("'高さ'", 2.25e-7, "2.25e-07 // '高さ' (height)"),
    ("'バウンスの数'", 3, "3 // 'バウンスの数' (number of bounces)"),
    ("'バウンスの数'", 4.0, "4 // 'バウンスの数' (number of bounces)"),
    ("'バウンスの数'", -2147483648, "-2147483648 // 'バウンスの数' (number of bounces)"),
    ("'影響'", True, "true // '影響' (on or below the ground): no"),
    ("'飛行'", False, "false // '飛行' (in flight)"),
])
def test_setting_a_value_changes_its_line_and_keeps_its_comment(name, value, line):
    init = InitFile.parse(BALL)
    before = init.text()
    init.set(name, value)
    diff = changed(before, init.text())
    assert diff == {init.line_number(name): line}
    assert init.changed_lines() == [init.line_number(name)]
    assert init.get(name) == value


def test_experiment_settings_change_only_their_lines():
    init = InitFile.parse(BALL)
    before = init.text()
    init.set_experiment(stop_time=2.5, step_size=0.01, method="euler", output_format="mat",
                        variable_filter=r"'.{6}'|r\[1\]")
    assert changed(before, init.text()) == {
        2: "2.5 // stop time", 3: "0.01 // step size", 5: '"euler" // method',
        6: '"mat" // output format', 7: "\"'.{6}'|r\\[1\\]\" // variable filter"}
    assert init.experiment()["variable_filter"] == r"'.{6}'|r\[1\]"


@pytest.mark.parametrize("name,value", [
    ("e", "0.5"),                 # text for a number
    ("e", True),                  # a Boolean for a number
    ("e", None),
    ("'バウンスの数'", 2.5),        # a fraction for an Integer
    ("'バウンスの数'", 2 ** 31),    # outside a 32-bit Integer
    ("'バウンスの数'", "3"),
    ("'バウンスの数'", True),
    ("'飛行'", 1),                # a number for a Boolean
    ("'飛行'", "true"),
])
def test_a_value_of_the_wrong_kind_is_refused_and_nothing_changes(name, value):
    init = InitFile.parse(BALL)
    with pytest.raises(ValueKindError):
        init.set(name, value)
    with pytest.raises(ValueKindError):
        init.set_many({"g": 1.0, name: value})
    assert init.text().encode() == BALL


@pytest.mark.parametrize("settings", [
    dict(step_size=0.0), dict(step_size=-1.0), dict(step_size=float("inf")), dict(stop_time="5"),
    dict(method=3), dict(variable_filter="a\nb"),
    # The programs keep a String value as a C string: a zero byte would cut it.
    dict(variable_filter="inertia1\0.phi"), dict(method="euler\0"),
])
def test_a_bad_experiment_setting_is_refused_and_nothing_changes(settings):
    init = InitFile.parse(BALL)
    with pytest.raises(ValueKindError):
        init.set_experiment(start_time=1.0, **settings)
    assert init.text().encode() == BALL


def test_an_unknown_name_lists_the_closest_names():
    init = InitFile.parse(model_init("sim-shaft"))
    with pytest.raises(UnknownVariableError) as e:
        init.set("inertia1.j", 2.0)
    assert e.value.name == "inertia1.j"
    assert "inertia1.J" in e.value.close_matches
    assert "inertia1.J" in str(e.value)
    with pytest.raises(KeyError):
        init.get("nothing like it")


@pytest.mark.parametrize("line,value", [
    ("0.5 // e, true mass", 1.0),       # "true" anywhere reads 1
    ("0.5 // e, falsely", 0.0),         # and "false" 0
    ("  -1.5e3 // e", -1500.0),         # the number at the start
    ("inf // e", float("inf")),
    ("0x1p-2 // e", 0.25),
    ("+.5e1// e", 5.0),
    ("0.8\t// e", 0.8),
    ("0.8 // e\r", 0.8),                # a CR LF line end
    ("0x1p99999 // e", float("inf")),   # too large: infinity, as strtod gives
])
def test_a_number_line_reads_as_the_programs_read_it(line, value):
    text = BALL.decode().split("\n")
    text[21] = line  # the line of e
    assert InitFile.parse("\n".join(text)).get("e") == value


# Lines the programs refuse (status 255, naming the line) are refused by get,
# naming the line, never read as some other value.
@pytest.mark.parametrize("index,line,name", [
    (21, "0,8 // e", "e"),               # a decimal comma would read 0
    (21, "  -1.5e3abc // e", "e"),       # text glued to the number
    (21, "1e // e", "e"),
    (21, "abc // e", "e"),               # no number
    (21, "\u0663 // e", "e"),            # a digit outside ASCII is no digit in C
    (21, "1\u0663 // e", "e"),
    (21, "1_000 // e", "e"),             # nor is a digit separator
    (21, "0.8\u00a0// e", "e"),          # nor U+00A0 a blank
    (24, "2 // '飛行'", "'飛行'"),
    (24, "True // '飛行'", "'飛行'"),
    (24, "yes // '飛行'", "'飛行'"),
    (24, "// '飛行'", "'飛行'"),          # no value
])
def test_a_line_the_programs_refuse_is_refused_naming_it(index, line, name):
    text = BALL.decode().split("\n")
    text[index] = line
    init = InitFile.parse("\n".join(text))
    with pytest.raises(InitFileError, match=f"line {index + 1}: the value of {name} is not a"):
        init.get(name)


@pytest.mark.parametrize("line,value", [
    ("true // '飛行'", True), ("1 // '飛行'", True), ("  1// '飛行'", True), ("1\t// '飛行'", True),
    ("false // '飛行'", False), ("0 // '飛行'", False), ("0 // '飛行'\r", False),
    ("false // '飛行' true while in flight", False),  # the comment does not count
])
def test_a_boolean_line_reads_as_the_programs_read_it(line, value):
    text = BALL.decode().split("\n")
    text[24] = line
    assert InitFile.parse("\n".join(text)).get("'飛行'") is value


# A value given as text (a command line, a CSV file): the whole text in the
# C form of its line, or refused.
@pytest.mark.parametrize("kind,text,value", [
    ("real", "1000", 1000.0), ("real", "-1.5e-3", -1.5e-3), ("real", "+.5", 0.5),
    ("real", "5.", 5.0), ("real", "0x1p-4", 0.0625), ("real", "-0X1.8P1", -3.0),
    ("real", "0.30000000000000004", 0.1 + 0.2), ("real", "1e400", float("inf")),
    ("real", "-Infinity", float("-inf")), ("real", "nan(true)", "nan"),
    ("real", "1_000", None), ("real", "\u0663", None), ("real", " 1", None),
    ("real", "1 ", None), ("real", "1e", None), ("real", "0x", None), ("real", "", None),
    ("real", "1,5", None), ("real", "true", None),
    ("integer", "42", 42), ("integer", "+3", 3), ("integer", "-2147483648", -2**31),
    ("integer", "2147483648", None), ("integer", "3.0", None), ("integer", "1_0", None),
    ("integer", "\u0663", None), ("integer", " 4", None),
    ("boolean", "true", True), ("boolean", "False", False), ("boolean", "1", None),
    ("boolean", "TRUE", None), ("boolean", " true", None),
    ("string", " a, b ", " a, b "), ("string", "a\nb", None), ("string", "a\0b", None),
])
def test_a_value_given_as_text_is_read_in_the_c_form(kind, text, value):
    if value is None:
        with pytest.raises(ValueKindError, match="^x"):
            kvcsim.initfile.parse_text(text, kind, "x")
        return
    got = kvcsim.initfile.parse_text(text, kind, "x")
    if value == "nan":
        assert math.isnan(got)
    else:
        assert got == value and type(got) is type(value)


# A value set is written so that the programs read it: over a line whose
# comment says true (a number line holding "true" anywhere reads 1, so the
# value goes without the comment, or it would be lost; a Boolean line is read
# by its first word, and its comment stays), and over a line the programs
# refuse.
@pytest.mark.parametrize("index,line,name,value,written", [
    (21, "0.8 // e is true to the material", "e", 0.5, "0.5"),
    (24, "true // '飛行' true while in flight", "'飛行'", False, "false // '飛行' true while in flight"),
    (21, "0,8 // e", "e", 0.8, "0.8 // e"),
    (21, "0.8\u00a0// e", "e", 0.5, "0.5// e"),
    (24, "2 // '飛行'", "'飛行'", True, "true // '飛行'"),
    (24, "1\u00a0// '飛行'", "'飛行'", False, "false// '飛行'"),
])
def test_a_value_set_is_written_so_that_the_programs_read_it(index, line, name, value, written):
    text = BALL.decode().split("\n")
    text[index] = line
    init = InitFile.parse("\n".join(text))
    init.set(name, value)
    assert init.text().split("\n")[index] == written
    assert init.get(name) == value


def test_blank_lines_before_an_integer_are_skipped_as_the_programs_do():
    text = BALL.decode().split("\n")
    text.insert(23, "")  # before the Integer 'バウンスの数'
    init = InitFile.parse("\n".join(text))
    assert init.line_number("'バウンスの数'") == 25
    assert init.get("'飛行'") is True


@pytest.mark.parametrize("cut,message", [
    (5, "ends before line 6"),
    (12, "ends before size npbool"),
    (20, "ends before line 21"),
])
def test_a_short_init_file_is_an_error_naming_the_line(cut, message, tmp_path):
    path = tmp_path / "short_init.txt"
    path.write_bytes(b"\n".join(BALL.split(b"\n")[:cut]) + b"\n")
    with pytest.raises(InitFileError) as e:
        InitFile.read(path)
    assert message in str(e.value) and str(path) in str(e.value)


def test_a_size_that_is_no_whole_number_is_an_error_naming_its_line():
    text = BALL.decode().split("\n")
    text[9] = "2.5 // np"
    with pytest.raises(InitFileError) as e:
        InitFile.parse("\n".join(text))
    assert e.value.line == 10


def test_bytes_that_are_not_utf8_stay_as_they_were(tmp_path):
    raw = BALL.replace(b"// e (coefficient", b"// e \xff(coefficient")
    path = tmp_path / "x_init.txt"
    path.write_bytes(raw)
    init = InitFile.read(path)
    init.set("g", 9.0)
    init.write(tmp_path / "out.txt")
    out = (tmp_path / "out.txt").read_bytes()
    assert out == raw.replace(b"9.81 // g", b"9.0 // g")


@pytest.mark.parametrize("names,matches,misses", [
    (["r[1]", "r[10]"], ["r[1]", "r[10]"], ["r[11]", "r[1", "r1", "xr[1]"]),
    (["'高さ'", "der('高さ')"], ["'高さ'", "der('高さ')"], ["'速度'", "der('速度')"]),
    (["a.b|c*", "x+(y)?"], ["a.b|c*", "x+(y)?"], ["axb", "c", "x", "xy"]),
    ([], [], ["time", "a", ""]),
])
def test_filter_for_names_matches_exactly_the_whole_names(names, matches, misses):
    # The programs match the filter as a POSIX ERE against whole names,
    # which Python's re does alike for these plain forms.
    import re
    pattern = re.compile("(?:" + kvcsim.filter_for_names(names) + ")")
    assert all(pattern.fullmatch(n) for n in matches)
    assert not any(pattern.fullmatch(n) for n in misses)


def test_a_copy_takes_its_own_values():
    base = InitFile.parse(BALL)
    base.set("g", 9.0)
    runs = [base.copy() for _ in range(2)]
    runs[0].set("e", 0.1)
    runs[1].set("e", 0.2)
    assert [r.get("e") for r in runs] == [0.1, 0.2] and base.get("e") == 0.8
    assert all(r.get("g") == 9.0 for r in runs)
    assert changed(base.text(), runs[1].text()) == {22: "0.2 // e (coefficient of restitution)"}
