def test_print_manager_binary_exists(wine):
    from conftest import BIN
    assert (BIN / "orvlib.dll").exists()
