"""The program file format and the Authenticode signature, read as a
stranger's data: what is accepted, what is refused and in which words, and
the layout against the signing tool's own output."""

import datetime
import functools
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
from types import SimpleNamespace

from cryptography import x509
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

from release.untrusted import pe, signature
from release.untrusted.escape import escaped
from tests.release import signature_fixtures as fx
from tests.support.doc_quotes import check_quote


@functools.lru_cache(maxsize=None)
def world():
    """The identities and programs the tests share, made once."""
    root = fx.make_identity(fx.name("Test Root"), ca=True)
    intermediate = fx.make_identity(fx.name("Test Intermediate"), root, ca=True)
    return SimpleNamespace(
        program=fx.program(),
        other_program=fx.program(sections=((b".text", b"\x90" * 64 + b"\xc3"),)),
        root=root,
        intermediate=intermediate,
        leaf=fx.make_identity(fx.name("Launcher Signer", "Launcher Makers"), intermediate),
        self_signed=fx.make_identity(fx.name("Self Signer")),
        tsa=fx.make_identity(fx.name("Test TSA"), usage=ExtendedKeyUsageOID.TIME_STAMPING),
        stranger=fx.make_identity(fx.name("Stranger\x1b[2J")),
        other_key=ec.generate_private_key(ec.SECP256R1()),
    )


def chain(w):
    return [w.leaf.der, w.intermediate.der, w.root.der]


def read_refused(test, program):
    with test.assertRaises(signature.SignatureError) as caught:
        signature.read(program)
    return str(caught.exception)


class ProgramLayoutTest(unittest.TestCase):
    def test_parse_finds_the_fields_a_signature_skips(self):
        for pe32, entry in ((False, 0x58 + 112 + 32), (True, 0x58 + 96 + 32)):
            with self.subTest(pe32=pe32):
                image = pe.parse(fx.program(pe32=pe32))
                self.assertEqual(image.pe32_plus, not pe32)
                self.assertEqual(image.checksum_offset, 0x58 + 64)
                self.assertEqual(image.security_entry_offset, entry)
                self.assertIsNone(image.certificate_table)
                self.assertEqual([(s.name, s.offset, s.size) for s in image.sections],
                                 [(".text", 0x200, 0x200), (".data", 0x400, 0x200)])

    def test_every_truncation_is_a_pe_error(self):
        program = fx.signed_program(world().program, world().leaf)
        for length in range(len(program)):
            with self.assertRaises(pe.PEError, msg="cut to %d bytes" % length):
                pe.certificate_entries(program[:length])

    def test_lying_headers_are_named(self):
        base = world().program
        image = pe.parse(base)

        def put(offset, fmt, *values):
            changed = bytearray(base)
            struct.pack_into(fmt, changed, offset, *values)
            return bytes(changed)

        optional = 0x58
        section_table = optional + 240
        cases = [
            ("no MZ", b"ZM" + base[2:], "does not start with an MZ header"),
            ("PE header offset past the end", put(0x3C, "<I", len(base)), "ends before the PE header"),
            ("no PE signature", put(0x40, "<4s", b"NE\0\0"), "no PE header at offset 64"),
            ("unknown magic", put(optional, "<H", 0x107), "unknown magic number 0x0107"),
            ("too few data directories", put(optional + 108, "<I", 4), "4 data directories"),
            ("more directories than fit", put(optional + 108, "<I", 17), "do not fit"),
            ("optional header too short", put(0x54, "<H", 100), "too short for its own fields"),
            ("sections past the end", put(0x46, "<H", 200), "ends inside its table of 200 sections"),
            ("section data past the end", put(section_table + 16, "<I", 0x10000),
             "section .text (offset 512, 65536 bytes) runs past the end"),
            ("section inside the headers", put(section_table + 20, "<I", 0x10),
             "section .text (offset 16) starts inside the headers"),
            ("half-empty security entry", put(image.security_entry_offset, "<II", 0x600, 0),
             "half empty"),
            ("certificate table past the end", put(image.security_entry_offset, "<II", 0x600, 8),
             "runs past the end of the file"),
        ]
        for label, program, words in cases:
            with self.subTest(label):
                with self.assertRaises(pe.PEError) as caught:
                    pe.parse(program)
                self.assertIn(words, str(caught.exception))

    def test_certificate_table_must_end_the_file_aligned_and_whole(self):
        w = world()
        entry = fx.win_certificate(b"\x30\x03\x02\x01\x01")
        signed = fx.with_certificate_table(w.program, entry)
        offset, size = pe.parse(signed).certificate_table

        def table_at(start, table):
            """The program cut or zero-padded to START, TABLE there."""
            changed = bytearray(w.program[:start].ljust(start, b"\0") + table)
            struct.pack_into("<II", changed, pe.parse(w.program).security_entry_offset, start,
                             len(table))
            return bytes(changed)

        large_entry = fx.win_certificate(b"\x04\x82\x01\xfc" + bytes(0x1FC))
        unpadded = fx.win_certificate(b"\x04\x01\x01", revision=0x0100, kind=1, pad=False)

        cases = [
            ("bytes after the table", signed + b"\0" * 8, "8 bytes follow its certificate table"),
            ("unaligned start", table_at(len(w.program) + 4, entry), "not on a multiple of 8"),
            ("entry longer than the table", table_at(offset, struct.pack("<I", 99) + entry[4:]),
             "claims 99 bytes"),
            ("entry shorter than its header", table_at(offset, struct.pack("<I", 4) + entry[4:]),
             "claims 4 bytes"),
            ("non-zero padding", table_at(offset, unpadded + b"\0\0\0\0\x01"), "not zero"),
            ("padding past the alignment", table_at(offset, entry + bytes(8)),
             "claims 0 bytes, fewer than its own header"),
            ("a stub of an entry", table_at(offset, entry + bytes(4)), "too few for an entry"),
            ("table over a section", table_at(0x400, large_entry),
             "overlaps the headers or a section"),
        ]
        # The padding inside an entry's length is part of its payload.
        payload = b"\x30\x03\x02\x01\x01\0\0\0"
        self.assertEqual(pe.certificate_entries(signed), [(0x200, 2, payload)])
        self.assertEqual(pe.certificate_entries(table_at(offset, unpadded + bytes(5) + entry)),
                         [(0x0100, 1, b"\x04\x01\x01"), (0x200, 2, payload)])
        self.assertEqual(size, len(entry))
        for label, program, words in cases:
            with self.subTest(label):
                with self.assertRaises(pe.PEError) as caught:
                    pe.certificate_entries(program)
                self.assertIn(words, str(caught.exception))

    def test_checksum_is_the_carried_sum_of_words_plus_length(self):
        def by_words(data):
            words = bytearray(data)
            offset = pe.parse(data).checksum_offset
            words[offset:offset + 4] = bytes(4)
            if len(words) % 2:
                words.append(0)
            total = 0
            for (word,) in struct.iter_unpack("<H", words):
                total += word
                total = (total & 0xFFFF) + (total >> 16)
            return total + len(data)

        w = world()
        # A last word that brings the sum to a multiple of 0xffff: the
        # carried sum is then 0xffff, never 0.
        zero_word = fx.program(trailer=b"\0\0")
        last_word = 0xFFFF - (by_words(zero_word) - len(zero_word))
        cases = [w.program, fx.program(trailer=b"odd"), fx.program(trailer=b"\xff" * 4096),
                 fx.program(trailer=struct.pack("<H", last_word)),
                 fx.signed_program(w.program, w.leaf)]
        for data in cases:
            with self.subTest(length=len(data)):
                self.assertEqual(pe.checksum(data), by_words(data))

    def test_digest_leaves_out_checksum_directory_entry_and_table(self):
        w = world()
        image = pe.parse(w.program)
        base = pe.authenticode_digest(w.program, "sha256")
        changed = bytearray(w.program)
        changed[image.checksum_offset] ^= 0xFF
        self.assertEqual(pe.authenticode_digest(bytes(changed), "sha256"), base)
        signed = fx.signed_program(w.program, w.leaf)
        self.assertEqual(pe.authenticode_digest(signed, "sha256"), base)
        changed = bytearray(w.program)
        changed[0x200] ^= 0xFF
        self.assertNotEqual(pe.authenticode_digest(bytes(changed), "sha256"), base)
        # An unsigned program of odd length counts with the padding signing adds.
        odd = fx.program(trailer=b"xyz")
        self.assertEqual(pe.authenticode_digest(odd, "sha1"),
                         pe.authenticode_digest(fx.signed_program(odd, w.leaf, hash_name="sha1"),
                                                "sha1"))
        with self.assertRaises(pe.PEError):
            pe.authenticode_digest(w.program, "md5")

    def test_attach_lays_out_one_padded_entry_and_remove_takes_it_off(self):
        def with_checksum(data):
            data = bytearray(data)
            struct.pack_into("<I", data, pe.parse(data).checksum_offset, pe.checksum(data))
            return bytes(data)

        def stored_checksum(data):
            return struct.unpack_from("<I", data, pe.parse(data).checksum_offset)[0]

        for unsigned in (world().program, fx.program(pe32=True, trailer=b"abc")):
            with self.subTest(length=len(unsigned)):
                padded = unsigned + bytes(-len(unsigned) % 8)
                signed = pe.attach_signature(unsigned, b"\x30\x00")
                self.assertEqual(signed[len(padded):],
                                 struct.pack("<IHH", 16, 0x0200, 0x0002) + b"\x30\x00" + bytes(6))
                self.assertEqual(pe.parse(signed).certificate_table, (len(padded), 16))
                self.assertEqual(stored_checksum(signed), pe.checksum(signed))
                self.assertEqual(pe.remove_signature(signed), with_checksum(padded))
        self.assertEqual(pe.remove_signature(world().program), world().program)
        with self.assertRaises(pe.PEError):
            pe.attach_signature(signed, b"\x30\x00")

    def test_region_of_names_what_holds_an_offset(self):
        w = world()
        signed = fx.signed_program(fx.program(trailer=b"overlay!"), w.leaf)
        table_offset, _ = pe.parse(signed).certificate_table
        cases = [(0, "the headers"), (0x1FF, "the headers"), (0x200, "section .text"),
                 (0x5FF, "section .data"), (0x600, "after the last section"),
                 (table_offset, "the certificate table"), (len(signed) - 1, "the certificate table"),
                 (len(signed), "beyond the end of the file")]
        for offset, words in cases:
            with self.subTest(offset=offset):
                self.assertEqual(pe.region_of(signed, offset), words)


class AcceptedSignatureTest(unittest.TestCase):
    def test_genuine_signature_names_its_signer(self):
        w = world()
        pkcs7 = fx.pkcs7(w.program, w.leaf, certificates=chain(w))
        signed = pe.attach_signature(w.program, pkcs7)
        found = signature.read(signed)
        self.assertEqual(found.signer_sha256, w.leaf.sha256)
        self.assertEqual(found.signer.dump(), w.leaf.der)
        self.assertEqual(found.subject_text, "CN = Launcher Signer, O = Launcher Makers")
        self.assertEqual(found.certificates, tuple(chain(w)))
        self.assertEqual(found.digest_algorithm, "sha256")
        self.assertEqual(found.description, "Launcher")
        self.assertIsNone(found.timestamp)
        self.assertIsNone(found.timestamp_kind)
        self.assertEqual(found.pkcs7, pkcs7)
        self.assertEqual(signature.pkcs7_of(signed), pkcs7)

    def test_time_stamps_give_their_time_and_signer(self):
        w = world()
        cases = [
            ("RFC 3161", fx.rfc3161(w.tsa), [w.leaf.der]),
            ("RFC 3161", fx.rfc3161(w.tsa, by_key_identifier=True), [w.leaf.der]),
            ("countersignature", fx.countersignature(w.tsa), [w.leaf.der, w.tsa.der]),
        ]
        for index, (kind, timestamp, certificates) in enumerate(cases):
            with self.subTest(kind, case=index):
                found = signature.read(fx.signed_program(
                    w.program, w.leaf, timestamp=timestamp, certificates=certificates))
                self.assertEqual(found.timestamp_kind, kind)
                self.assertEqual(found.timestamp, fx.NOW)
                self.assertEqual(found.timestamp.utcoffset(), datetime.timedelta(0))
                self.assertEqual(found.timestamp_signer.dump(), w.tsa.der)
                self.assertEqual(found.signer_sha256, w.leaf.sha256)

    def test_signature_algorithms(self):
        w = world()
        rsa_signer = fx.make_identity(fx.name("RSA Signer"), key=fx.rsa_key())
        cases = [(w.leaf, "sha256", False), (w.leaf, "sha384", False),
                 (rsa_signer, "sha1", False), (rsa_signer, "sha256", False),
                 (rsa_signer, "sha512", False), (rsa_signer, "sha256", True)]
        for signer, hash_name, pss in cases:
            with self.subTest(signer=signer.certificate.subject.rfc4514_string(),
                              hash=hash_name, pss=pss):
                found = signature.read(fx.signed_program(
                    w.program, signer, hash_name=hash_name, pss=pss, certificates=[signer.der],
                    timestamp=fx.rfc3161(w.tsa, hash_name=hash_name)))
                self.assertEqual(found.digest_algorithm, hash_name)
                self.assertEqual(found.signer_sha256, signer.sha256)

    def test_look_alike_subject_comes_back_verbatim(self):
        w = world()
        look_alike = fx.make_identity(fx.name("Launcher\u201aSigner\u200b"), w.intermediate)
        found = signature.read(fx.signed_program(
            w.program, look_alike, certificates=[look_alike.der, w.intermediate.der]))
        self.assertEqual(found.subject_text, "CN = Launcher\u201aSigner\u200b")
        self.assertEqual(escaped(found.subject_text, ascii_only=True),
                         "CN = Launcher\\u201aSigner\\u200b")

    def test_subject_text_keeps_name_order_and_short_names(self):
        subject = x509.Name([
            x509.RelativeDistinguishedName([x509.NameAttribute(NameOID.COUNTRY_NAME, "DE")]),
            x509.RelativeDistinguishedName([
                x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Makers"),
                x509.NameAttribute(NameOID.ORGANIZATIONAL_UNIT_NAME, "Tools")]),
            x509.RelativeDistinguishedName([x509.NameAttribute(NameOID.SERIAL_NUMBER, "42")]),
            x509.RelativeDistinguishedName([x509.NameAttribute(NameOID.EMAIL_ADDRESS, "a@b.example")]),
            x509.RelativeDistinguishedName([x509.NameAttribute(NameOID.COMMON_NAME, "Ünicode")]),
            x509.RelativeDistinguishedName([x509.NameAttribute(NameOID.STATE_OR_PROVINCE_NAME, "S")]),
            x509.RelativeDistinguishedName([x509.NameAttribute(NameOID.LOCALITY_NAME, "L")]),
        ])
        # A multi-valued RDN is a DER SET: its values come in encoded order.
        self.assertEqual(signature.name_text(subject.public_bytes()),
                         "C = DE, OU = Tools + O = Makers, 2.5.4.5 = 42, "
                         "emailAddress = a@b.example, CN = Ünicode, ST = S, L = L")


class RefusedSignatureTest(unittest.TestCase):
    """Each way a signature could lie or carry more than it should, and the
    words the refusal gives."""

    def test_refusals(self):
        w = world()
        program = w.program
        pkcs7 = fx.pkcs7(program, w.leaf)
        edited_time = fx.signed_program(program, w.leaf, timestamp=fx.rfc3161(w.tsa))
        self.assertEqual(edited_time.count(b"20240506070809Z"), 1)
        edited_time = edited_time.replace(b"20240506070809Z", b"20240506070810Z")
        # The program digest in the signed content swapped for another
        # program's: the signature over the attributes still holds.
        swapped_digest = fx.pkcs7(program, w.leaf).replace(
            pe.authenticode_digest(program, "sha256"),
            pe.authenticode_digest(w.other_program, "sha256"))
        nested = fx.unsigned_attribute(fx.NESTED_SIGNATURE, fx.pkcs7(
            program, w.self_signed, timestamp=fx.rfc3161(w.tsa)))
        indefinite = b"\x30\x80" + pkcs7[4:] + b"\0\0"
        self.assertEqual(pkcs7[1], 0x82)
        both = [w.leaf.der, w.tsa.der]
        second_signer, _ = fx.signer_info(w.tsa, [fx.attribute(fx.CONTENT_TYPE, fx.oid(fx.DATA))])

        cases = [
            ("moved from another program",
             pe.attach_signature(program, fx.pkcs7(w.other_program, w.leaf)),
             "the program was changed after it was signed (the signature's digest is not the program's)"),
            ("signed content edited to another program's digest",
             pe.attach_signature(w.other_program, swapped_digest),
             "signs was changed after it was signed (the message digest it carries is not that of the content)"),
            ("signed by a key not its certificate's",
             fx.signed_program(program, w.leaf, signing_key=w.other_key),
             'does not verify with the key of its certificate "CN = Launcher Signer'),
            ("signed attributes naming other content",
             fx.signed_program(program, w.leaf, attribute_content_type=fx.DATA),
             "names in its signed attributes the content type 1.2.840.113549.1.7.1"),
            ("signer certificate not carried",
             fx.signed_program(program, w.leaf, certificates=[w.intermediate.der]),
             "its signature names a signer whose certificate is not carried"),
            ("a nested signature with its own time stamp",
             fx.signed_program(program, w.leaf, extra_unsigned=[nested]),
             "it carries a nested signature"),
            ("a nested signature beside a time stamp",
             fx.signed_program(program, w.leaf, timestamp=fx.rfc3161(w.tsa),
                               extra_unsigned=[nested]),
             "it carries a nested signature"),
            ("an unknown unsigned attribute",
             fx.signed_program(program, w.leaf, extra_unsigned=[fx.unsigned_attribute(
                 "1.3.6.1.4.1.42921.1.2.1", fx.tlv(0x0C, b"anything at all"))]),
             "unsigned attribute of type 1.3.6.1.4.1.42921.1.2.1, which is not a time stamp"),
            ("two time stamps",
             fx.signed_program(program, w.leaf, timestamp=fx.rfc3161(w.tsa), certificates=both,
                               extra_unsigned=[fx.countersignature(w.tsa)]),
             "it carries 2 time stamps"),
            ("time stamp time edited", edited_time,
             "its time stamp does not verify over its signature: "),
            ("time stamp over another signature",
             fx.signed_program(program, w.leaf, timestamp=fx.rfc3161(w.tsa, imprint_of=b"x")),
             "its time stamp does not verify over its signature: it stamps another signature"),
            ("time stamp signed by a key not its certificate's",
             fx.signed_program(program, w.leaf,
                               timestamp=fx.rfc3161(w.tsa, signing_key=w.other_key)),
             "its time stamp does not verify over its signature: "),
            ("time stamp token with unsigned attributes",
             fx.signed_program(program, w.leaf, timestamp=fx.rfc3161(
                 w.tsa, token_unsigned=lambda _: [fx.attribute("1.2.3.4", fx.NULL)])),
             "its time stamp carries unsigned attributes of its own"),
            ("countersignature over another signature",
             fx.signed_program(program, w.leaf, certificates=both,
                               timestamp=fx.countersignature(w.tsa, digest_of=b"x")),
             "its time stamp does not verify over its signature: "),
            ("countersignature by a key not its certificate's",
             fx.signed_program(program, w.leaf, certificates=both,
                               timestamp=fx.countersignature(w.tsa, signing_key=w.other_key)),
             "its time stamp does not verify over its signature: "),
            ("countersigner's certificate not carried",
             fx.signed_program(program, w.leaf, timestamp=fx.countersignature(w.tsa)),
             "its countersignature names a signer whose certificate is not carried"),
            ("two certificate table entries",
             fx.with_certificate_table(program, fx.win_certificate(pkcs7) * 2),
             "it carries 2 certificate table entries, not one"),
            ("an entry that is not PKCS#7",
             fx.with_certificate_table(program, fx.win_certificate(pkcs7, revision=0x0100, kind=1)),
             "revision 0x0100 and type 0x0001, not a PKCS#7 signature"),
            ("bytes after the signature in its entry",
             fx.with_certificate_table(program, fx.win_certificate(pkcs7 + b"hidden!!")),
             "bytes follow the signature in its certificate table entry"),
            ("zeros beyond the padding in its entry",
             fx.with_certificate_table(program, fx.win_certificate(
                 pkcs7 + bytes(-len(pkcs7) % 8 + 8))),
             "bytes follow the signature in its certificate table entry"),
            ("bytes after the certificate table",
             pe.attach_signature(program, pkcs7) + b"hidden!!",
             "8 bytes follow its certificate table"),
            ("a certificate nobody uses",
             fx.signed_program(program, w.leaf, certificates=chain(w) + [w.stranger.der]),
             'it carries a certificate that no signer uses: "CN = Stranger\\x1b[2J"'),
            ("a certificate nobody uses in the time stamp",
             fx.signed_program(program, w.leaf, timestamp=fx.rfc3161(
                 w.tsa, certificates=[w.tsa.der, w.stranger.der])),
             'its time stamp carries a certificate that no signer uses: "CN = Stranger\\x1b[2J"'),
            ("revocation lists", fx.signed_program(program, w.leaf, crls=b""),
             "it carries certificate revocation lists"),
            ("two signers", fx.signed_program(program, w.leaf, more_signer_infos=[second_signer]),
             "its signature has 2 signers, not one"),
            ("an element after the signer infos",
             fx.signed_program(program, w.leaf, after_signer_infos=fx.octets(b"hidden")),
             "1 element(s) after its signer infos that do not belong there"),
            ("an element beside the signed content",
             fx.signed_program(program, w.leaf, content_wrapper_junk=fx.octets(b"hidden")),
             "a tagged field holds 2 elements"),
            ("indefinite lengths", fx.with_certificate_table(program, fx.win_certificate(indefinite)),
             "its signature is not well-formed DER: the element at byte 0 has an indefinite length"),
            ("not a program", b"MZ" + bytes(100),
             "it is not a readable Windows program: the file has no PE header at offset 0"),
        ]
        for label, signed, words in cases:
            with self.subTest(label):
                message = read_refused(self, signed)
                self.assertIn(words, message)

    def test_unsigned_program_is_told_apart(self):
        with self.assertRaises(signature.Unsigned) as caught:
            signature.read(world().program)
        self.assertIsInstance(caught.exception, signature.SignatureError)
        self.assertEqual(str(caught.exception), "it carries no signature")

    def test_a_changed_byte_is_refused_in_words_unless_in_a_certificate(self):
        # A certificate's bytes are not covered by the signature that uses
        # it (its key is): a changed one may still read, but as another
        # certificate. Any other change is refused (no field is free to
        # carry data), and always as a SignatureError.
        w = world()
        signed = fx.signed_program(w.program, w.leaf, certificates=chain(w),
                                   timestamp=fx.rfc3161(w.tsa))
        original = signature.read(signed)
        table, _ = pe.parse(signed).certificate_table
        in_certificates = set()
        for certificate in original.certificates + (original.timestamp_signer.dump(),):
            start = signed.index(certificate)
            in_certificates.update(range(start, start + len(certificate)))
        for offset in range(table, len(signed)):
            if offset in in_certificates and offset % 7:
                continue
            changed = bytearray(signed)
            changed[offset] ^= 0x41
            try:
                found = signature.read(bytes(changed))
            except signature.SignatureError:
                continue
            with self.subTest(offset=offset, region=pe.region_of(signed, offset)):
                self.assertIn(offset, in_certificates)
                self.assertNotEqual((found.certificates, found.timestamp_signer.dump()),
                                    (original.certificates, original.timestamp_signer.dump()))


class DetachedSignatureTest(unittest.TestCase):
    """SHA256SUMS.p7s: a detached signature of a file, read as a stranger's
    data, as a program's signature is."""

    SUMS = b"0" * 64 + b"  launcher-1.0.0-win64.zip\n"

    def test_genuine_signature_names_its_signer(self):
        w = world()
        found = signature.read_detached(fx.detached(self.SUMS, w.leaf, certificates=chain(w)), self.SUMS)
        self.assertEqual(found.signer_sha256, w.leaf.sha256)
        self.assertEqual(found.subject_text, "CN = Launcher Signer, O = Launcher Makers")

    def test_refusals(self):
        w = world()
        sums = self.SUMS
        # CASE|SIGNATURE|WHAT THE REFUSAL SAYS
        cases = [
            ("of another file", fx.detached(sums + b"x", w.leaf),
             "the file was changed after it was signed (the signature's message digest is not the "
             "file's)"),
            ("the file carried inside it", fx.detached(sums, w.leaf, embed=True),
             "carries content of its own"),
            ("of a program's content", fx.detached(sums, w.leaf, content_type=fx.SPC_INDIRECT_DATA),
             "signs content of type 1.3.6.1.4.1.311.2.1.4, not data"),
            ("an unsigned attribute", fx.detached(sums, w.leaf, extra_unsigned=[
                fx.unsigned_attribute("1.2.3.4", fx.octets(b"any bytes"))]), "carries unsigned attributes"),
            ("a certificate its signer does not use",
             fx.detached(sums, w.leaf, certificates=[w.leaf.der, w.self_signed.der]),
             "carries a certificate that no signer uses"),
            ("made by another key", fx.detached(sums, w.leaf, signing_key=w.other_key),
             "does not verify with the key of its certificate"),
            ("bytes after it", fx.detached(sums, w.leaf) + b"\0", "is not well-formed DER"),
        ]
        for label, data, says in cases:
            with self.subTest(label):
                with self.assertRaises(signature.SignatureError) as caught:
                    signature.read_detached(data, sums)
                self.assertIn(says, str(caught.exception))

    def test_signer_chain_is_the_program_signers_alone(self):
        # A legacy countersigner's certificate rides in the same list; a
        # signature by the same signer carries the signer's chain alone.
        w = world()
        program = fx.signed_program(w.program, w.leaf, certificates=chain(w) + [w.tsa.der],
                                    timestamp=fx.countersignature(w.tsa))
        self.assertEqual(signature.signer_chain(signature.read(program)), chain(w))

    @unittest.skipUnless(shutil.which("openssl"), "openssl is not installed")
    def test_openssl_signature_reads(self):
        identity = fx.make_identity(fx.name("Sums Signer"), key=fx.rsa_key())
        with tempfile.TemporaryDirectory() as folder:
            paths = {name: os.path.join(folder, name) for name in ("cert", "key", "sums", "p7s")}
            for name, data in (("cert", identity.certificate.public_bytes(serialization.Encoding.PEM)),
                               ("key", identity.key.private_bytes(
                                   serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                   serialization.NoEncryption())),
                               ("sums", self.SUMS)):
                with open(paths[name], "wb") as file:
                    file.write(data)
            # As the release signs, and with openssl's default attributes.
            for options in (["-md", "sha256", "-nosmimecap"], []):
                with self.subTest(options=options):
                    subprocess.run(["openssl", "cms", "-sign", "-binary", *options, "-in", paths["sums"],
                                    "-signer", paths["cert"], "-inkey", paths["key"], "-outform", "DER",
                                    "-out", paths["p7s"]], check=True, capture_output=True)
                    with open(paths["p7s"], "rb") as file:
                        found = signature.read_detached(file.read(), self.SUMS)
                    self.assertEqual(found.signer_sha256, identity.sha256)


class ChainFindingTest(unittest.TestCase):
    def test_findings(self):
        w = world()
        forged_intermediate = fx.make_identity(fx.name("Test Intermediate"), ca=True)
        cases = [
            ("self-signed leaf", w.self_signed, [w.self_signed.der], [w.root.der],
             ("untrusted", "ends at CN = Self Signer, not among this machine's roots"
                           " (Windows decides)")),
            ("intermediate whose root is nowhere", w.leaf, [w.leaf.der, w.intermediate.der], [],
             ("untrusted", "ends at CN = Test Intermediate, not among this machine's roots"
                           " (Windows decides)")),
            ("whole chain to a root not trusted", w.leaf, chain(w), [w.self_signed.der],
             ("untrusted", "ends at CN = Test Root, not among this machine's roots"
                           " (Windows decides)")),
            ("leaf alone from a private CA", w.leaf, [w.leaf.der], [w.root.der],
             ("no-issuer", "carries no issuer (Windows must find it)")),
            ("a forged issuer of the same name", w.leaf, [w.leaf.der, forged_intermediate.der],
             [w.root.der], ("no-issuer", "carries no issuer (Windows must find it)")),
            ("chain to a trusted root", w.leaf, [w.leaf.der, w.intermediate.der], [w.root.der],
             ("trusted", "chains to CN = Test Root, a root this machine trusts")),
            ("chain whose top is a trusted root", w.leaf, chain(w), [w.root.der],
             ("trusted", "chains to CN = Test Root, a root this machine trusts")),
        ]
        # CASE: the docs' quote of its finding, and its example values
        quoted = {"chain to a trusted root": ("signing-chain-trusted", {"<root>": "CN = Test Root"}),
                  "intermediate whose root is nowhere": ("signing-chain-untrusted",
                                                         {"<subject>": "CN = Test Intermediate"}),
                  "leaf alone from a private CA": ("signing-chain-no-issuer", {})}
        for label, signer, certificates, roots, finding in cases:
            with self.subTest(label):
                found = signature.read(fx.signed_program(w.program, signer,
                                                         certificates=certificates))
                self.assertEqual(signature.chain_finding(found, roots), finding)
                if label in quoted:
                    check_quote(self, quoted[label][0], finding[1], quoted[label][1])

    def test_load_roots_skips_what_does_not_parse(self):
        w = world()
        good = w.root.certificate.public_bytes(serialization.Encoding.PEM).decode()
        bundle = ("# a comment\n-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n"
                  "-----END CERTIFICATE-----\n" + good)
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "roots.pem")
            with open(path, "w") as file:
                file.write(bundle)
            self.assertEqual(signature.load_roots(path), [w.root.der])
            self.assertEqual(signature.load_roots(os.path.join(directory, "missing.pem")), [])


def signing_tool():
    return os.environ.get("LAUNCHER_OSSLSIGNCODE") or shutil.which("osslsigncode")


@unittest.skipUnless(signing_tool(), "osslsigncode is not installed")
class SigningToolCrossCheckTest(unittest.TestCase):
    """The layout against osslsigncode's own (LAUNCHER_OSSLSIGNCODE names
    the one to use): what it signs reads, and taking off and putting back
    the signature gives its bytes exactly."""

    @classmethod
    def setUpClass(cls):
        cls.tool = signing_tool()
        cls.directory = tempfile.TemporaryDirectory()
        cls.signer = fx.make_identity(fx.name("Cross Check Signer", "Launcher Makers"),
                                      key=fx.rsa_key())
        cls.tsa = fx.make_identity(fx.name("Cross Check TSA"),
                                   usage=ExtendedKeyUsageOID.TIME_STAMPING)
        cls.files = {}
        for label, identity in (("signer", cls.signer), ("tsa", cls.tsa)):
            cls.files[label + ".pem"] = cls.write(
                label + ".pem", identity.certificate.public_bytes(serialization.Encoding.PEM))
            cls.files[label + ".key"] = cls.write(label + ".key", identity.key.private_bytes(
                serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                serialization.NoEncryption()))
        usage = subprocess.run([cls.tool, "--help"], capture_output=True)
        cls.has_test_time_stamps = b"-TSA-time" in usage.stdout + usage.stderr

    @classmethod
    def tearDownClass(cls):
        cls.directory.cleanup()

    @classmethod
    def write(cls, name, data):
        path = os.path.join(cls.directory.name, name)
        with open(path, "wb") as file:
            file.write(data)
        return path

    def run_tool(self, *arguments, program):
        source = self.write("in.exe", program)
        target = os.path.join(self.directory.name, "out.exe")
        if os.path.exists(target):
            os.remove(target)
        result = subprocess.run([self.tool, *arguments, "-in", source, "-out", target],
                                capture_output=True)
        self.assertEqual(result.returncode, 0, "%s %s failed: %s" % (
            self.tool, arguments[0], (result.stdout + result.stderr).decode(errors="replace")))
        with open(target, "rb") as file:
            return file.read()

    def tool_sign(self, program, *more):
        return self.run_tool("sign", "-certs", self.files["signer.pem"],
                             "-key", self.files["signer.key"], "-h", "sha256",
                             "-n", "Some Name", *more, program=program)

    def test_tool_signature_reads_and_moves_byte_for_byte(self):
        # A linker that writes the CheckSum (as mingw-w64's does) gets its
        # program back whole; one left at zero comes back with it set.
        programs = [
            ("PE32+ with its checksum", fx.program()),
            ("PE32+ with a zero checksum", fx.program(with_checksum=False)),
            ("odd length", fx.program(trailer=b"tail!")),
            ("PE32", fx.program(pe32=True)),
        ]
        for label, unsigned in programs:
            with self.subTest(label):
                signed = self.tool_sign(unsigned)
                # The tool sets the checksum of what it signed, as a signed
                # program is checked for.
                self.assertIsNone(pe.checksum_error(signed))
                found = signature.read(signed)
                self.assertEqual(found.signer_sha256, self.signer.sha256)
                self.assertEqual(found.subject_text,
                                 "CN = Cross Check Signer, O = Launcher Makers")
                self.assertEqual(found.description, "Some Name")
                self.assertEqual(found.digest_algorithm, "sha256")
                self.assertIsNone(found.timestamp)
                self.assertEqual(pe.authenticode_digest(unsigned, "sha256"),
                                 pe.authenticode_digest(signed, "sha256"))

                removed = self.run_tool("remove-signature", program=signed)
                self.assertEqual(pe.remove_signature(signed), removed)
                self.assertEqual(pe.attach_signature(removed, signature.pkcs7_of(signed)), signed)
                self.assertEqual(pe.attach_signature(unsigned, signature.pkcs7_of(signed)), signed)
                padded = unsigned + bytes(-len(unsigned) % 8)
                checksum_offset = pe.parse(unsigned).checksum_offset
                self.assertEqual(removed[:checksum_offset] + removed[checksum_offset + 4:],
                                 padded[:checksum_offset] + padded[checksum_offset + 4:])
                self.assertEqual(struct.unpack_from("<I", removed, checksum_offset)[0],
                                 pe.checksum(removed))
        self.assertEqual(self.run_tool("remove-signature", program=self.tool_sign(fx.program())),
                         fx.program())
        self.assertEqual(signature.chain_finding(found, [])[0], "untrusted")

    @unittest.skipUnless(shutil.which("x86_64-w64-mingw32-gcc"), "no mingw-w64 compiler")
    def test_linked_program_comes_back_whole(self):
        # The linker writes a CheckSum; it must be the one computed here, or
        # taking the signature off would not give the program back.
        source = self.write("main.c", b"int main(void) { return 0; }\n")
        output = os.path.join(self.directory.name, "linked.exe")
        subprocess.run(["x86_64-w64-mingw32-gcc", "-s", "-o", output, source], check=True)
        with open(output, "rb") as file:
            linked = file.read()
        stored = struct.unpack_from("<I", linked, pe.parse(linked).checksum_offset)[0]
        self.assertEqual(stored, pe.checksum(linked))
        signed = self.tool_sign(linked)
        self.assertIsNone(pe.checksum_error(signed))
        self.assertEqual(signature.read(signed).signer_sha256, self.signer.sha256)
        self.assertEqual(self.run_tool("remove-signature", program=signed), linked)
        self.assertEqual(pe.remove_signature(signed), linked)
        self.assertEqual(pe.attach_signature(linked, signature.pkcs7_of(signed)), signed)

    def test_tool_unauthenticated_blob_is_refused(self):
        signed = self.tool_sign(fx.program(), "-addUnauthenticatedBlob")
        self.assertIn("unsigned attribute of type 1.3.6.1.4.1.42921.1.2.1",
                      read_refused(self, signed))

    def test_tool_time_stamp_gives_its_time(self):
        if not self.has_test_time_stamps:
            self.skipTest("this osslsigncode has no built-in test time stamps")
        when = 1700000000
        signed = self.tool_sign(fx.program(), "-TSA-certs", self.files["tsa.pem"],
                                "-TSA-key", self.files["tsa.key"], "-TSA-time", str(when))
        found = signature.read(signed)
        self.assertEqual(found.timestamp_kind, "RFC 3161")
        self.assertEqual(found.timestamp,
                         datetime.datetime.fromtimestamp(when, datetime.timezone.utc))
        self.assertEqual(found.timestamp_signer.dump(), self.tsa.der)
        removed = self.run_tool("remove-signature", program=signed)
        self.assertEqual(pe.remove_signature(signed), removed)
        self.assertEqual(pe.attach_signature(removed, signature.pkcs7_of(signed)), signed)
