"""Fixed 1024-bit test keys of the fake appliance, made once with crypto.generate_key()."""
from .crypto import RsaKey

# The appliance's own key.
TEST_KEY = RsaKey(
    e=65537,
    n=int(
        "beb3eac119aebefca34cb60eaaeaa592262d93fbb63c330f24b7e8b8a30358f3"
        "18d6d975cedf3652aff08839f81f50f78825ab0a2a390b2911a88dbb6c64203a"
        "6c078f20f4fd5a2782e8911aff92c5539c72bddd5da05689941eccd351c450d9"
        "f8fbf057eec381e9bff79087531bc14ef31acb423e8a9bcaeda5bbbf216f2d2d",
        16,
    ),
    d=int(
        "237e8d451fa89cb79d155c1562ce85beac0873b0b7fc806c63232fd79dcfb3b0"
        "9b80f1bcb1a26e13f9d74523b500ef2b03562f7d96da432f83afe1a16ecd3c0a"
        "112aa76f71f3899ba322ff4f9ecdbdc7b343d047cdfb198e671b99ba829da80c"
        "3d066c0583dc060cb86f2a74632db3f838bf4eba40a6a38ec374d64539357c01",
        16,
    ),
)

# A second key, for tests of a client that pins the first one.
OTHER_KEY = RsaKey(
    e=65537,
    n=int(
        "c8d7901f7db009657c2443cbdae3c7ce1c9c446806e11f0ccd8a500be8bbdb1c"
        "61259d0ce75ef5750bee93d86480d163d1222b52bc0724765990030fd7df3e77"
        "f2823fb5ec085839153fc6c13b90254c0b4a6eb56d5083d1d1451bcd00171339"
        "5eadcfa2a140dd0cdaecd3412c2cd42bb4243728f1718ae878384a1725c643fb",
        16,
    ),
    d=int(
        "70abede09cc44b2131d9ae6708af4c8226aecbf988127736d9804493c9c6c98f"
        "4c38abb8777c603b7fac2228fd88feeefe7e2acbc94c407a5c985bff615d8e4f"
        "01ba3c8ab76b6c9b0afe06eaee8aa6f57e40463461f88c564e94c3272aa0fdff"
        "c65199acef6b8d8594dd4d6e9d0c88f324f6aa0d0bb3cb8409cbb460653f4011",
        16,
    ),
)
