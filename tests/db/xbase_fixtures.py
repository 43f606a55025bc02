#!/usr/bin/env python3
"""Writes xBase tables, memo files and compound indexes byte by byte, as
Visual FoxPro and dBase III/IV lay them out, without the program's engine:
the tests read them with the engine and with Perl XBase.

Usage: xbase_fixtures.py <folder>

Besides each TABLE.DBF it writes TABLE.expected: one line per live record
and field, "recno<TAB>FIELD<TAB>NULL" or "recno<TAB>FIELD<TAB><hex of the
UTF-8 text the program should show>". The folder "quirks" gets headers
written by programs that bend the format.
"""
import datetime as dt
import os
import struct
import sys
from decimal import Decimal

JD_OFFSET = 1721425  # Julian day number of date.toordinal() == 0


def julian(d):
    return d.toordinal() + JD_OFFSET


class Fld:
    def __init__(self, name, type_, length, dec=0, null=False, binary=False, autoinc=None):
        self.name, self.type, self.length, self.dec = name, type_, length, dec
        self.null, self.binary, self.autoinc = null, binary, autoinc  # autoinc: (next, step)
        self.null_bit = self.len_bit = None
        self.offset = 0

    @property
    def flags(self):
        f = 0
        if self.type == '0':
            return 0x05
        if self.null:
            f |= 0x02
        if self.binary:
            f |= 0x04
        if self.autoinc:
            f |= 0x0C
        return f


class Memo:
    """FPT (Visual FoxPro) or DBT (dBase III / IV) memo file being filled."""

    def __init__(self, kind, block):
        self.kind, self.block = kind, block
        self.body = b''
        self.next = 1 if kind != 'fpt' else (512 + block - 1) // block

    def add(self, data, type_=1):
        if self.kind == 'fpt':
            raw = struct.pack('>II', type_, len(data)) + data
        elif self.kind == 'dbt4':
            raw = b'\xff\xff\x08\x00' + struct.pack('<I', len(data) + 8) + data
        else:
            raw = data + b'\x1a\x1a'
        raw += b'\0' * (-len(raw) % self.block)
        at = self.next
        self.body += raw
        self.next += len(raw) // self.block
        return at

    def bytes(self):
        if self.kind == 'fpt':
            head = struct.pack('>I', self.next) + b'\0\0' + struct.pack('>H', self.block)
        elif self.kind == 'dbt4':
            head = struct.pack('<I', self.next) + b'\0' * 16 + struct.pack('<H', self.block)
        else:
            head = struct.pack('<I', self.next) + b'\0' * 12 + b'\x03'
        start = (512 + self.block - 1) // self.block * self.block if self.kind == 'fpt' else self.block
        return head + b'\0' * (start - len(head)) + self.body


def shown(f, v, enc):
    """The text the program shows for a value (None: NULL)."""
    if v is None:
        return None
    t = f.type
    if t in 'CV':
        return v.rstrip(' ') if t == 'C' else v
    if t == 'N':
        return str(v) if f.dec == 0 else '%.*f' % (f.dec, v)
    if t == 'D':
        return v.strftime('%d/%m/%Y')
    if t == 'T':
        s = v.strftime('%d/%m/%Y %H:%M:%S')
        return s + ('.%03d' % (v.microsecond // 1000) if v.microsecond else '')
    if t == 'Y':
        return '%.4f' % v
    if t == 'B':
        for p in (15, 16, 17):  # the shortest text that reads back as the same double
            s = '%.*g' % (p, float(v))
            if float(s) == float(v):
                return s
    if t == 'I':
        return str(v)
    if t == 'L':
        return '1' if v else '0'
    if t == 'M':
        return v
    return v  # bytes: blobs


def write_table(folder, name, version, fields, rows, *, mark=0x03, memo=None, deleted=(), cdx_flag=False,
                terminator=True, dec_quirk=None, expected=True):
    """rows: list of dicts field -> value (missing: blank). Returns the record offsets map."""
    enc = {0x03: 'cp1252', 0x02: 'cp850', 0x01: 'cp437', 0xC9: 'cp1251', 0x00: 'cp1252'}[mark]
    fields = list(fields)
    bits = 0
    for f in fields:
        if f.type in 'VQ':
            f.len_bit = bits
            bits += 1
        if f.null:
            f.null_bit = bits
            bits += 1
    if bits:
        fields.append(Fld('_NullFlags', '0', (bits + 7) // 8))
    off = 1
    for f in fields:
        f.offset = off
        off += f.length
    reclen = off
    vfp = version in (0x30, 0x31, 0x32)
    desc = b''
    for f in fields:
        d = bytearray(32)
        nm = f.name.encode('ascii')[:10]
        d[0:len(nm)] = nm
        d[11] = ord(f.type)
        if vfp:
            struct.pack_into('<I', d, 12, f.offset)
        if f.type == 'C' and f.length > 255:
            d[16], d[17] = f.length & 0xFF, f.length >> 8
        else:
            d[16], d[17] = f.length, f.dec
        if dec_quirk and f.name in dec_quirk:
            d[17] = dec_quirk[f.name]
        d[18] = f.flags if vfp else 0
        if f.autoinc:
            struct.pack_into('<IB', d, 19, f.autoinc[0], f.autoinc[1])
        desc += bytes(d)
    hlen = 32 + len(desc) + (1 if terminator else 0) + (263 if vfp else 0)
    flags = (0x01 if cdx_flag else 0) | (0x02 if memo else 0)
    head = struct.pack('<B3BIHH', version, 124, 10, 10, len(rows), hlen, reclen) + b'\0' * 16 + bytes([flags, mark]) + b'\0\0'
    out = bytearray(head + desc + (b'\r' if terminator else b'') + (b'\0' * 263 if vfp else b''))
    assert len(out) == hlen
    exp = []
    for i, row in enumerate(rows):
        rec = bytearray(b' ' * reclen)
        rec[0] = ord('*') if i in deleted else ord(' ')
        nullflags = 0
        for f in fields:
            if f.type == '0':
                continue
            v = row.get(f.name)
            raw = bytes()
            if v is None and f.null:
                nullflags |= 1 << f.null_bit
                raw = b'\0' * f.length if f.type not in 'CNDL' else b' ' * f.length
            elif f.type == 'C':
                raw = (v if isinstance(v, bytes) else (v or '').encode(enc)).ljust(f.length, b' ')
            elif f.type == 'N':
                raw = (b' ' * f.length) if v is None else ('%*.*f' % (f.length, f.dec, v)).encode()
            elif f.type == 'D':
                raw = b' ' * 8 if v is None else v.strftime('%Y%m%d').encode()
            elif f.type == 'L':
                raw = b' ' if v is None else (b'T' if v else b'F')
            elif f.type == 'T':
                raw = b'\0' * 8 if v is None else struct.pack('<ii', julian(v.date()),
                                                               ((v.hour * 60 + v.minute) * 60 + v.second) * 1000 + v.microsecond // 1000)
            elif f.type == 'Y':
                raw = struct.pack('<q', int((v or 0) * 10000))
            elif f.type == 'B':
                raw = struct.pack('<d', float(v or 0))
            elif f.type == 'I':
                raw = struct.pack('<i', v or 0)
            elif f.type in 'MGPW':
                block = 0
                if v:
                    data = v if isinstance(v, bytes) else v.encode(enc)
                    block = memo.add(data, {'M': 1, 'P': 0}.get(f.type, 2))
                raw = struct.pack('<I', block) if f.length == 4 else ((b'%*d' % (f.length, block)) if block else b' ' * f.length)
            elif f.type in 'VQ':
                data = v if isinstance(v, bytes) else (v or '').encode(enc)
                assert len(data) <= f.length
                if len(data) < f.length:
                    nullflags |= 1 << f.len_bit
                    raw = data + b'\0' * (f.length - len(data) - 1) + bytes([len(data)])
                else:
                    raw = data
            assert len(raw) == f.length, (f.name, raw)
            rec[f.offset:f.offset + f.length] = raw
            if i not in deleted and expected:
                val = v
                if f.type == 'C' and isinstance(v, str) and v.rstrip(' ') == '':
                    val = ''
                if f.type in 'MGPW' and v is None:
                    val = None if f.null else ('' if f.type == 'M' else b'')
                if f.type in 'VQ' and v is None and not f.null:
                    val = '' if f.type == 'V' else b''
                s = shown(f, val, enc)
                if s is None and not f.null and f.type in 'CV':
                    s = ''
                if s is None:
                    exp.append('%d\t%s\tNULL' % (i + 1, f.name.upper()))
                else:
                    b = s if isinstance(s, bytes) else s.encode('utf-8')
                    exp.append('%d\t%s\t%s' % (i + 1, f.name.upper(), b.hex()))
        if bits:
            nf = fields[-1]
            rec[nf.offset:nf.offset + nf.length] = nullflags.to_bytes(nf.length, 'little')
        out += rec
    out += b'\x1a'
    with open(os.path.join(folder, name + '.DBF'), 'wb') as fh:
        fh.write(out)
    if memo:
        ext = '.FPT' if memo.kind == 'fpt' else '.DBT'
        with open(os.path.join(folder, name + ext), 'wb') as fh:
            fh.write(memo.bytes())
    if expected:
        with open(os.path.join(folder, name + '.expected'), 'w') as fh:
            fh.write('\n'.join(exp) + '\n')
    return fields


# ---- CDX ----

PAGE = 512


def bits_for(n):
    return max(1, n.bit_length())


class Tag:
    def __init__(self, name, expr, keylen, keys, *, fill=b' ', leaf_max=100, root_extra=0, leaf_extra=0, for_expr='',
                 descending=False, unique=False):
        self.name, self.expr, self.keylen, self.fill = name, expr, keylen, fill
        self.entries = sorted(keys)  # (key bytes, recno)
        self.leaf_max, self.root_extra, self.leaf_extra = leaf_max, root_extra, leaf_extra
        self.for_expr, self.descending, self.unique = for_expr, descending, unique


def leaf_page(entries, keylen, fill, attr, left, right):
    """A compact leaf: 4 bytes per entry (record number, duplicate and trailing counts)."""
    db = bits_for(keylen)
    nbytes = 4
    recbits = nbytes * 8 - 2 * db
    p = bytearray(PAGE)
    struct.pack_into('<HHii', p, 0, attr, len(entries), left, right)
    struct.pack_into('<I', p, 14, (1 << recbits) - 1)
    p[18] = p[19] = (1 << db) - 1
    p[20], p[21], p[22], p[23] = recbits, db, db, nbytes
    kpos = PAGE
    prev = None
    for i, (k, r) in enumerate(entries):
        assert len(k) == keylen
        trail = len(k) - len(k.rstrip(fill)) if fill else 0
        dup = 0
        if prev is not None:
            while dup < keylen - trail and prev[dup] == k[dup]:
                dup += 1
        data = k[dup:keylen - trail]
        kpos -= len(data)
        assert kpos >= 24 + (i + 1) * nbytes, 'leaf overflow'
        p[kpos:kpos + len(data)] = data
        v = r | (dup << recbits) | (trail << (recbits + db))
        p[24 + i * nbytes:24 + (i + 1) * nbytes] = v.to_bytes(nbytes, 'little')
        prev = k
    struct.pack_into('<H', p, 12, kpos - 24 - len(entries) * nbytes)
    return bytes(p)


def interior_page(entries, keylen, attr, left, right):
    p = bytearray(PAGE)
    struct.pack_into('<HHii', p, 0, attr, len(entries), left, right)
    for i, (k, r, child) in enumerate(entries):
        at = 12 + i * (keylen + 8)
        p[at:at + keylen] = k
        struct.pack_into('>II', p, at + keylen, r, child)
    assert 12 + len(entries) * (keylen + 8) <= PAGE
    return bytes(p)


def tree(entries, keylen, fill, base, leaf_max, root_extra, leaf_extra):
    """Pages of a B+ tree laid out from offset `base`; returns (root offset, bytes)."""
    chunks = [entries[i:i + leaf_max] for i in range(0, len(entries), leaf_max)] or [[]]
    if len(chunks) == 1:
        return base, leaf_page(chunks[0], keylen, fill, 3 | root_extra, -1, -1)
    pages = []
    offs = [base + i * PAGE for i in range(len(chunks))]
    for i, c in enumerate(chunks):
        pages.append(leaf_page(c, keylen, fill, 2 | leaf_extra, offs[i - 1] if i else -1, offs[i + 1] if i + 1 < len(chunks) else -1))
    root_off = base + len(chunks) * PAGE
    pages.append(interior_page([(c[-1][0], c[-1][1], offs[i]) for i, c in enumerate(chunks)], keylen, 1 | root_extra, -1, -1))
    return root_off, b''.join(pages)


def tag_header(root, keylen, expr, for_expr, options, descending):
    h = bytearray(1024)
    struct.pack_into('<iiIH', h, 0, root, -1, 1, keylen)
    h[14], h[15] = options, 1
    e, fe = expr.encode('ascii'), for_expr.encode('ascii')
    struct.pack_into('<HHHHH', h, 502, 1 if descending else 0, len(e) + len(fe) + 2, len(fe) + 1, 0, len(e) + 1)
    h[512:512 + len(e)] = e
    h[513 + len(e):513 + len(e) + len(fe)] = fe
    return bytes(h)


def write_cdx(path, tags, dir_extra=0):
    body = bytearray()
    base = 1024 + PAGE  # directory header and its root leaf come first
    dir_entries = []
    for t in tags:
        hdr_off = base + len(body)
        root, pages = tree(t.entries, t.keylen, t.fill, hdr_off + 1024, t.leaf_max, t.root_extra, t.leaf_extra)
        opts = 0x60 | (0x01 if t.unique else 0) | (0x08 if t.for_expr else 0)
        body += tag_header(root, t.keylen, t.expr, t.for_expr, opts, t.descending) + pages
        dir_entries.append((t.name.encode('ascii').ljust(10, b' '), hdr_off))
    head = tag_header(1024, 10, '', '', 0xE0, False)
    with open(path, 'wb') as fh:
        fh.write(head + leaf_page(sorted(dir_entries), 10, b' ', 3 | dir_extra, -1, -1) + bytes(body))


def keys(rows, fn, deleted=()):
    return [(fn(r), i + 1) for i, r in enumerate(rows)]


def cbytes(s, n, enc='cp1252'):
    return (s or '').encode(enc).ljust(n, b' ')[:n]


# ---- the fixtures ----

def vfp_table(folder):
    """Visual FoxPro 0x30: T/Y/B/I fields, NULLs, FPT with 64-byte blocks, structural CDX of three tags."""
    F = [Fld('CODIGO', 'C', 6), Fld('NOME', 'C', 30), Fld('DATA', 'D', 8), Fld('MOMENTO', 'T', 8, null=True),
         Fld('VALOR', 'Y', 8, 4), Fld('TAXA', 'B', 8, 2), Fld('QTDE', 'I', 4), Fld('ATIVO', 'L', 1),
         Fld('PRECO', 'N', 10, 2, null=True), Fld('OBS', 'M', 4, null=True), Fld('FOTO', 'G', 4)]
    long_memo = ('Observação longa com acentos: ação, coração, pão. ' * 8).strip()
    names = ['Zulmira Souza', 'ana lima', 'Bruno Costa', 'Carla Dias', 'Ana Lima', 'Davi Reis', 'Elisa Melo',
             'Fabio Gomes', 'Gil Nunes', 'Hugo Pires', 'Iara Rocha', 'Joao Alves', 'Karla Braga']
    rows = []
    for i, n in enumerate(names):
        rows.append({
            'CODIGO': '%06d' % ((i * 7) % 13 + 1), 'NOME': n,
            'DATA': None if i == 3 else dt.date(2020 + i % 4, 1 + i % 12, 1 + (i * 3) % 28),
            'MOMENTO': None if i % 5 == 2 else dt.datetime(2022, 10, 10, 21, 4, 25) + dt.timedelta(days=i, seconds=i * 3671,
                                                                                                 microseconds=250000 if i == 4 else 0),
            'VALOR': Decimal('-1234.5678') if i == 1 else Decimal(i * 1000) + Decimal('0.0125'),
            'TAXA': [1 / 3, 2.5, -0.1, 1e300, 7.0][i % 5], 'QTDE': [-2147483648, 2147483647, 0, 42, -7][i % 5],
            'ATIVO': i % 2 == 0, 'PRECO': None if i % 4 == 1 else Decimal(i * 11) + Decimal('0.99'),
            'OBS': None if i % 6 == 5 else (long_memo if i == 0 else ('' if i == 7 else 'memo %d ç' % i)),
            'FOTO': b'\x00\xffGIF89a\x01\x00' + bytes([i]) if i % 3 == 0 else None,
        })
    memo = Memo('fpt', 64)
    write_table(folder, 'VFPTAB', 0x30, F, rows, memo=memo, deleted={6}, cdx_flag=True)
    write_cdx(os.path.join(folder, 'VFPTAB.CDX'), [
        Tag('CODIGO', 'CODIGO', 6, keys(rows, lambda r: cbytes(r['CODIGO'], 6)), leaf_max=4),
        Tag('NOME', 'UPPER(NOME)', 30, keys(rows, lambda r: cbytes(r['NOME'].upper(), 30)), root_extra=4),
        Tag('DATACOD', 'DTOS(DATA)+CODIGO', 14,
            keys(rows, lambda r: (r['DATA'].strftime('%Y%m%d') if r['DATA'] else ' ' * 8).encode() + cbytes(r['CODIGO'], 6)),
            root_extra=4),
    ], dir_extra=4)


def vfp9_table(folder):
    """Visual FoxPro 9 0x32: autoincrement, varchar/varbinary, NULLs, FPT with 512-byte blocks."""
    F = [Fld('ID', 'I', 4, autoinc=(11, 1)), Fld('CODIGO', 'C', 8), Fld('CIDADE', 'C', 20), Fld('NOME', 'V', 40),
         Fld('APELIDO', 'V', 20, null=True), Fld('CHAVE', 'Q', 16, null=True), Fld('DESCR', 'M', 4, null=True),
         Fld('MOMENTO', 'T', 8), Fld('SALDO', 'Y', 8, 4)]
    cities = ['Recife', 'Natal', 'Belem', 'Manaus', 'Olinda', 'Natal', 'Santos', 'Bage', 'Crato', 'Ilheus']
    rows = []
    for i in range(10):
        rows.append({
            'ID': i + 1, 'CODIGO': 'C%07d' % (97 - i * 9), 'CIDADE': cities[i],
            'NOME': ['Nome de trinta e um caracteres.', 'x' * 40, 'com brancos no fim  ', '', 'Ação', 'b', 'Nome ' * 7,
                     'z' * 39, 'fim', 'ultimo'][i],
            'APELIDO': None if i % 3 == 0 else ['', 'Ze', 'Tuca ', 'a' * 20][i % 4],
            'CHAVE': None if i % 4 == 3 else bytes(range(i, i + 5 + i)),
            'DESCR': None if i == 2 else ('Descrição %d: ' % i) + 'linha\r\n' * (90 if i == 0 else 1),
            'MOMENTO': dt.datetime(1999, 12, 31, 23, 59, 59) + dt.timedelta(hours=i * 7),
            'SALDO': Decimal('922337203685.4775') if i == 9 else Decimal(-i) / 8,
        })
    memo = Memo('fpt', 512)
    write_table(folder, 'VFP9TAB', 0x32, F, rows, memo=memo, cdx_flag=True)
    write_cdx(os.path.join(folder, 'VFP9TAB.CDX'), [
        Tag('CODIGO', 'CODIGO', 8, keys(rows, lambda r: cbytes(r['CODIGO'], 8)), root_extra=4),
        Tag('CIDCOD', 'UPPER(CIDADE)+CODIGO', 28, keys(rows, lambda r: cbytes(r['CIDADE'].upper(), 20) + cbytes(r['CODIGO'], 8)),
            leaf_max=3),
    ])


def dbase_tables(folder):
    """dBase III (0x83) and dBase IV (0x8B) tables with .DBT memos."""
    F = [Fld('CODIGO', 'C', 6), Fld('NOME', 'C', 20), Fld('VALOR', 'N', 12, 2), Fld('DATA', 'D', 8), Fld('ATIVO', 'L', 1),
         Fld('NOTAS', 'M', 10)]
    rows = []
    for i in range(6):
        rows.append({'CODIGO': '%06d' % (i + 1), 'NOME': 'Cliente %d' % i, 'VALOR': Decimal(i * 100) - Decimal('0.5'),
                     'DATA': dt.date(2021, i + 1, 15), 'ATIVO': i % 2 == 1,
                     'NOTAS': '' if i == 2 else ('Nota %d com acentuação. ' % i) * (40 if i == 1 else 1)})
    write_table(folder, 'DB3TAB', 0x83, F, rows, mark=0x00, memo=Memo('dbt3', 512))
    write_table(folder, 'DB4TAB', 0x8B, [Fld(f.name, f.type, f.length, f.dec) for f in F], rows, mark=0x00, memo=Memo('dbt4', 512))


def vfp_for_tag(folder):
    """A structural index with a FOR tag: rows can be read, but no write may leave it behind."""
    F = [Fld('CODIGO', 'C', 6), Fld('NOME', 'C', 10)]
    rows = [{'CODIGO': '%06d' % (5 - i), 'NOME': 'n%d' % i} for i in range(5)]
    write_table(folder, 'VFPFOR', 0x30, F, rows, cdx_flag=True)
    write_cdx(os.path.join(folder, 'VFPFOR.CDX'), [
        Tag('CODIGO', 'CODIGO', 6, keys(rows, lambda r: cbytes(r['CODIGO'], 6)), root_extra=4),
        Tag('ALGUNS', 'NOME', 10, [(cbytes(r['NOME'], 10), i + 1) for i, r in enumerate(rows) if i % 2 == 0], for_expr='CODIGO > "000002"',
            root_extra=4),
    ])


def quirks(folder):
    os.makedirs(folder, exist_ok=True)
    F = lambda: [Fld('CODIGO', 'C', 6), Fld('NOME', 'C', 12)]
    rows = [{'CODIGO': '000001', 'NOME': 'um'}, {'CODIGO': '000002', 'NOME': 'dois'}]
    write_table(folder, 'SEMFIM', 0x03, F(), rows, terminator=False)
    write_table(folder, 'DECCHAR', 0x03, F(), rows, dec_quirk={'NOME': 2})
    write_table(folder, 'REPETE', 0x03, [Fld('CODIGO', 'C', 6), Fld('CODIGO', 'C', 12)], [{}], expected=False)
    write_table(folder, 'CIRILICO', 0x03, F(), [{'CODIGO': '000001', 'NOME': 'Привет'}], mark=0xC9, expected=False)
    d7 = bytearray(open(os.path.join(folder, 'SEMFIM.DBF'), 'rb').read())
    d7[0] = 0x8C
    open(os.path.join(folder, 'DBASE7.DBF'), 'wb').write(bytes(d7))


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    vfp_table(folder)
    vfp9_table(folder)
    dbase_tables(folder)
    vfp_for_tag(folder)
    quirks(os.path.join(folder, 'quirks'))


if __name__ == '__main__':
    main()
