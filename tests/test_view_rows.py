"""The view runtime's read-only and row views, and parts of a view, as a
native module outside tarnik uses them (tarnik/views.h, tarnik/slice_view.h)."""

import numpy as np
import pytest

from support import consumer

consumer.native_bind()

READONLY, ROWS = 1, 2


def test_read_only_buffers_with_the_flag_only():
    base = np.arange(5.0)
    for x in (np.broadcast_to(base, (5,)), memoryview(base.tobytes()).cast("d")):
        with pytest.raises((BufferError, ValueError), match="read-only|not writable"):
            consumer.rows_view(x, "d", 0)
        shape, view = consumer.rows_view(x, "d", READONLY)
        assert shape == (1, 5, 0) and list(view) == base.tolist()
        assert memoryview(view).readonly
        with pytest.raises(TypeError):
            view[0] = 1.0
        # A read-only view object goes back only as read-only.
        with pytest.raises(BufferError, match="not writable"):
            consumer.native_view(view, "d")
        assert list(consumer.rows_view(view, "d", READONLY)[1]) == base.tolist()
    writable = consumer.rows_view(base, "d", READONLY)[1]
    assert not memoryview(writable).readonly


def test_rows_are_one_flat_view():
    a = np.arange(12.0).reshape(3, 4)
    shape, view = consumer.rows_view(a, "d", ROWS)
    assert shape == (2, 3, 4) and list(view) == a.ravel().tolist()
    assert consumer.rows_view(np.arange(3.0), "d", ROWS)[0] == (1, 3, 0)
    assert consumer.rows_view(np.zeros((0, 4)), "d", ROWS)[0] == (2, 0, 4)
    readonly = a.copy()
    readonly.flags.writeable = False
    assert consumer.rows_sums(readonly) == a.sum(axis=1).tolist()
    with pytest.raises(ValueError, match="C-contiguous"):  # rows of stride 0
        consumer.rows_sums(np.broadcast_to(np.arange(4.0), (3, 4)))
    f = np.arange(6, dtype=np.float32).reshape(2, 3)
    assert list(consumer.rows_view(f, "f", ROWS)[1]) == f.ravel().tolist()


@pytest.mark.parametrize("x, flags, error, text", [
    (np.zeros((3, 4))[:, ::2], ROWS, ValueError, "C-contiguous"),
    (np.zeros((2, 2)), 0, ValueError, "wrong number of dimensions"),
    (np.zeros((2, 2, 2)), ROWS, ValueError, "wrong number of dimensions"),
    (np.zeros((2, 2), np.float32), ROWS, ValueError, "Buffer dtype mismatch, expected 'double' but got 'float'"),
    (np.zeros(2), 4, ValueError, "unknown flags 4"),
])
def test_refusals(x, flags, error, text):
    with pytest.raises(error, match=text):
        consumer.rows_view(x, "d", flags)


@pytest.mark.parametrize("step", [2, -1])
def test_rows_of_a_strided_view_object_are_refused_as_its_buffer_is(step):
    # A view object of the runtime is taken back as its own owner, without a
    # buffer request; rows must still be one C-contiguous run.
    view = consumer.rows_view(np.arange(6.0)[::step], "d", 0)[1]
    with pytest.raises(BufferError, match="not C-contiguous"):
        consumer.rows_view(view, "d", ROWS)
    with pytest.raises(BufferError, match="not C-contiguous"):
        consumer.rows_view(memoryview(view), "d", ROWS)
    dense = consumer.rows_view(np.arange(6.0), "d", 0)[1]
    assert consumer.rows_view(dense, "d", ROWS | READONLY)[0] == (1, 6, 0)


def test_a_retained_part_outlives_the_whole_view():
    a = np.arange(12.0).reshape(3, 4)
    row = consumer.rows_kept(a, 1)
    assert list(row) == [4.0, 5.0, 6.0, 7.0]
    row[0] = -1.0
    assert a[1, 0] == -1.0
    del a
    assert list(row) == [-1.0, 5.0, 6.0, 7.0]
