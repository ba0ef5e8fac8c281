"""The README's Python snippets of "Parameter studies" (reading a result, one
run by names), taken from the README itself and run as a user runs them."""

from __future__ import annotations

import os
import subprocess
import sys

import pytest

from conftest import CHECKOUT, RUN_LIMIT_S, bin_dir, plain_run


def python_block(subsection: str) -> str:
    """The first python block under "### <subsection>" of "## Parameter studies"."""
    readme = (CHECKOUT / "README.md").read_text(encoding="utf-8")
    start = readme.index("\n## Parameter studies\n")
    end = readme.find("\n## ", start + 1)
    section = readme[start:end if end >= 0 else None]
    sub = section.index(f"\n### {subsection}\n")
    fence = section.index("\n```python\n", sub) + len("\n```python\n")
    return section[fence:section.index("\n```", fence) + 1]


@pytest.mark.parametrize("subsection,printed", [
    ("Read a result", ["['time', \"'高さ'\", \"'速度'\", \"der('高さ')\"", "{'e': 0.8, 'g': 9.81}"]),
    ("One run by names", ["0.5 2.0\n"]),
])
def test_the_readme_snippet_runs_and_prints_what_it_says(subsection, printed, tmp_path):
    plain_run("sim-japanese-bouncing-ball", tmp_path, fmt="mat")
    (tmp_path / "snippet.py").write_text(python_block(subsection), encoding="utf-8")
    env = dict(os.environ, PYTHONPATH=str(CHECKOUT), KVCSIM_BIN=str(bin_dir()))
    done = subprocess.run([sys.executable, "snippet.py"], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=RUN_LIMIT_S)
    assert done.returncode == 0, done.stderr
    for text in printed:
        assert text in done.stdout
