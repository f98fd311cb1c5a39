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
        (q.SessionLink.Silent, 2, "SessionLink.Silent"),
        (q.SessionEvent.StateRestored, 5, "SessionEvent.StateRestored"),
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


def test_session_enumerations_number_their_members_as_the_c_interface_does():
    assert list(q.SessionLink.__members__) == ["Waiting", "Connected", "Silent", "Recovering"]
    assert list(q.SessionEvent.__members__) == ["NoEvent", "SensorHeard", "SensorSilent", "SensorReturned",
                                                "SensorReset", "StateRestored", "RestoreFailed"]
    for enumeration in (q.SessionLink, q.SessionEvent):
        assert [int(member) for member in enumeration] == list(range(len(enumeration)))


def test_sync_quality_orders_worst_to_best():
    assert q.SyncQuality.Unsynced < q.SyncQuality.Poor < q.SyncQuality.Fair < q.SyncQuality.Good
    assert q.SyncQuality.Excellent >= q.SyncQuality.Good


def test_members_of_different_classes_differ():
    assert q.SdlStatus.Applied != q.SdlState.Initialization
    assert q.SdlStatus.Applied == q.SdlStatus.Applied


ENUMS = [q.SdlState, q.SdlStatus, q.ProductId, q.SyncQuality, q.SdlRampLength, q.DspFrameStartToggle, q.SessionLink,
         q.SessionEvent]


@pytest.mark.parametrize("enumeration", ENUMS)
def test_members_compare_order_and_hash_like_their_numbers(enumeration):
    members = list(enumeration)
    for member in members:
        number = int(member)
        assert member == number and number == member and not (member != number)
        assert hash(member) == hash(number)
        assert {number: "found"}[member] == "found"
        assert isinstance(member, int)
        assert enumeration(number) is member
    assert sorted(reversed(members)) == sorted(members, key=int)
    assert members[0] < int(members[-1]) and int(members[0]) <= members[-1]


@pytest.mark.parametrize(
    "value, text",
    [(q.SdlState(200), "SdlState(200)"), (q.ProductId(5), "ProductId(5)"), (q.SdlStatus(255), "SdlStatus(255)")],
)
def test_unlisted_numbers_print_as_their_number(value, text):
    assert repr(value) == text
    assert value == int(text[text.index("(") + 1 : -1])
    assert value.name is None


def test_numbers_beyond_a_byte_are_no_values():
    with pytest.raises(ValueError):
        q.SdlState(256)


def test_enumerations_pickle_and_copy_as_themselves():
    import copy
    import pickle

    for value in (q.SdlState.PointCloud, q.SdlState(200), q.ProductId.IsaacSim):
        assert pickle.loads(pickle.dumps(value)) == value
        assert copy.deepcopy(value) == value and type(copy.copy(value)) is type(value)


def test_members_of_different_classes_do_not_order():
    with pytest.raises(TypeError):
        q.SdlState.Idle < q.ProductId.Stelor30
