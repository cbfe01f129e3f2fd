"""The vector levels: every feature a level's code is compiled for is one the
start-up check tests, and the check agrees with the CPU's own flags."""

import os
import platform

import pytest

from moxen_support import LEVELS, level_available, run_at_level, whitebox

X86 = platform.machine() in ("x86_64", "AMD64")
TARGETS = dict(whitebox.simd_levels())

# /proc/cpuinfo's spelling of the feature names where it differs.
CPUINFO_NAMES = {"bmi": "bmi1", "lzcnt": "abm", "popcnt": "popcnt"}


def features(level):
    return [f for f in TARGETS[level].split(",") if f]


def test_the_table_lists_every_level_and_each_builds_on_the_one_below():
    assert list(TARGETS) == LEVELS
    assert features("portable") == []
    if X86:
        assert set(features("avx2")) >= {"avx2", "fma", "bmi", "bmi2", "lzcnt", "popcnt", "f16c", "movbe"}
        assert features("avx512")[:len(features("avx2"))] == features("avx2")
        assert {"avx512f", "avx512bw", "avx512cd", "avx512dq", "avx512vl"} <= set(features("avx512"))
    else:
        assert features("avx2") == features("avx512") == []


@pytest.mark.parametrize("level, feature", [(level, f) for level in LEVELS for f in features(level)])
def test_every_compiled_feature_is_checked(level, feature):
    # Without any one feature its code is compiled for, a level is not chosen.
    if not level_available(level):
        pytest.skip(f"no {level} on this CPU")
    assert LEVELS.index(whitebox.simd_supported(feature)) < LEVELS.index(level)
    assert whitebox.simd_supported("no such feature") == whitebox.simd_supported()


@pytest.mark.skipif(not (X86 and os.path.exists("/proc/cpuinfo")), reason="reads the x86 flags of /proc/cpuinfo")
def test_the_check_agrees_with_the_cpu_flags():
    with open("/proc/cpuinfo") as info:
        flags = next(set(line.split(":", 1)[1].split()) for line in info if line.startswith("flags"))
    expected = "portable"
    for level in LEVELS[1:]:
        if all(CPUINFO_NAMES.get(f, f) in flags for f in features(level)):
            expected = level
    assert whitebox.simd_supported() == expected


@pytest.mark.parametrize("cap", LEVELS)
def test_the_cap_chooses_the_lower_of_it_and_the_cpu(cap):
    done = run_at_level(cap, "import tarnik_whitebox as w; print(w.simd_level())")
    assert done.returncode == 0, done.stderr
    expected = LEVELS[min(LEVELS.index(cap), LEVELS.index(whitebox.simd_supported()))]
    assert done.stdout.strip() == expected
