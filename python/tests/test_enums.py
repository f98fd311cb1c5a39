import pytest

import quelto_api as q


@pytest.mark.parametrize(
    "member, number, text",
    [
        (q.SdlState.PointCloud, 7, "SdlState.PointCloud"),
        (q.SdlState.FirmwareUpdate, 15, "SdlState.FirmwareUpdate"),
        (q.SdlStatus.Applied, 3, "SdlStatus.Applied"),
        (q.SdlStatus.ObserverOnly, 20, "SdlStatus.ObserverOnly"),
        (q.ProductId.IsaacSim, 253, "ProductId.IsaacSim"),
        (q.ProductId.Stelor30, 4, "ProductId.Stelor30"),
        (q.SyncQuality.Excellent, 4, "SyncQuality.Excellent"),
        (q.SdlRampLength.V16_384us, 2, "SdlRampLength.V16_384us"),
        (q.DspFrameStartToggle.CCW, 1, "DspFrameStartToggle.CCW"),
    ],
)
def test_members_are_numbers_with_class_dot_member_reprs(member, number, text):
    assert int(member) == number
    assert repr(member) == text
    assert member == type(member)(number)


def test_member_counts():
    assert len(q.SdlState.__members__) == 16
    assert len(q.SdlStatus.__members__) == 21
    assert len(q.ProductId.__members__) == 10
    assert [int(p) for p in q.ProductId.__members__.values()] == [0, 1, 2, 3, 4, 250, 251, 252, 253, 254]


def test_sync_quality_orders_worst_to_best():
    assert q.SyncQuality.Unsynced < q.SyncQuality.Poor < q.SyncQuality.Fair < q.SyncQuality.Good
    assert q.SyncQuality.Excellent >= q.SyncQuality.Good


def test_members_of_different_classes_differ():
    assert q.SdlStatus.Applied != q.SdlState.Initialization
    assert q.SdlStatus.Applied == q.SdlStatus.Applied
