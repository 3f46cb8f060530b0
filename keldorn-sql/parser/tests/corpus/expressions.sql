-- Expressions, each as the select list of a statement.
SELECT 1
SELECT -1
SELECT - -1
SELECT +1
SELECT 1.5
SELECT .5
SELECT 1.
SELECT 1e10
SELECT 1.5E-3
SELECT 9223372036854775807
SELECT 9223372036854775808
SELECT -9223372036854775808
SELECT 'text'
SELECT 'it''s'
SELECT ''
SELECT $body$ a ' b $body$
SELECT $$x$$
SELECT E'a\nb'
SELECT N'national'
SELECT X'DEADBEEF'
SELECT B'0101'
SELECT U&'d\0061t'
SELECT TRUE
SELECT FALSE
SELECT NULL
SELECT $1
SELECT $01
SELECT $1a
SELECT $
SELECT $+1
SELECT a
SELECT "MixedCase"
SELECT "with""quote"
SELECT a.b
SELECT a.B.C
SELECT "Sch"."T"."Col"
SELECT _under$score
SELECT é
SELECT (a)
SELECT ((((x))))
SELECT (a, b)
SELECT (a, (b, c))
SELECT NOT a
SELECT NOT NOT a
SELECT NOT EXISTS (SELECT 1)
SELECT EXISTS (SELECT 1 FROM t WHERE t.x = 1)
SELECT (SELECT 1)
SELECT ((SELECT 1))
SELECT ~a
SELECT |/ 16
SELECT ||/ 27
SELECT @ -5
SELECT a IS NULL
SELECT a IS NOT NULL
SELECT a ISNULL
SELECT a NOTNULL
SELECT a NOT NULL
SELECT a IS TRUE
SELECT a IS NOT TRUE
SELECT a IS FALSE
SELECT a IS NOT FALSE
SELECT a IS UNKNOWN
SELECT a IS NOT UNKNOWN
SELECT a IS DISTINCT FROM b
SELECT a IS NOT DISTINCT FROM b
SELECT a IN (1, 2, 3)
SELECT a NOT IN ('x')
SELECT a IN ()
SELECT a IN (SELECT b FROM t)
SELECT a NOT IN (SELECT b FROM t)
SELECT a BETWEEN 1 AND 10
SELECT a NOT BETWEEN b + 1 AND c * 2
SELECT a BETWEEN lo AND hi AND b
SELECT a LIKE 'x%'
SELECT a NOT LIKE 'x%' ESCAPE '!'
SELECT a ILIKE 'A%'
SELECT a NOT ILIKE b
SELECT a LIKE y ESCAPE 1
SELECT a SIMILAR TO 'x'
SELECT a NOT SIMILAR TO 'x' ESCAPE '#'
SELECT CASE WHEN a > 0 THEN 'pos' WHEN a < 0 THEN 'neg' ELSE 'zero' END
SELECT CASE a WHEN 1 THEN 'one' WHEN 2 THEN 'two' END
SELECT CASE WHEN CASE WHEN a THEN b END THEN c END
SELECT CAST(a AS INTEGER)
SELECT CAST('{"a":1}' AS JSONB)
SELECT CAST(NULL AS my_table)
SELECT CAST(NULL AS my_schema.my_table)
SELECT CAST(x AS VECTOR(384))
SELECT a::TEXT
SELECT a::int::text
SELECT '1'::NUMERIC(10,2)
SELECT a::VARCHAR(20)[]
SELECT NULL::my_row
SELECT DATE '2024-01-01'
SELECT TIME '12:00:00'
SELECT TIMESTAMP '2024-01-01 00:00:00'
SELECT TIMESTAMP WITH TIME ZONE '2024-01-01 00:00:00+00'
SELECT TIME WITHOUT TIME ZONE '01:02'
SELECT TIMESTAMPTZ '2024-01-01'
SELECT JSON '{bad'
SELECT JSONB '{"a": [1, 2]}'
SELECT INTERVAL '1 day'
SELECT INTERVAL '5' DAY
SELECT INTERVAL '1:30' HOUR
SELECT INTERVAL '2' YEARS
SELECT INTERVAL '1' QUARTER
SELECT INTERVAL 3 MONTH
SELECT INTERVAL '1-2' YEAR TO MONTH
SELECT INTERVAL '1 2:03:04' DAY TO SECOND(3)
SELECT INTERVAL '10' SECOND(2)
SELECT EXTRACT(YEAR FROM ts)
SELECT EXTRACT(DATE FROM ts)
SELECT EXTRACT(DAYS FROM ts)
SELECT EXTRACT(EPOCH FROM ts)
SELECT EXTRACT(MILLENIUM FROM ts)
SELECT EXTRACT(custom FROM ts)
SELECT POSITION('b' IN 'abc')
SELECT POSITION(a || b IN c)
SELECT SUBSTRING(s FROM 2 FOR 3)
SELECT SUBSTRING(s FROM 2)
SELECT SUBSTRING(s FOR 3)
SELECT SUBSTRING(s, 2, 3)
SELECT SUBSTRING(s)
SELECT TRIM(s)
SELECT TRIM(BOTH FROM s)
SELECT TRIM(BOTH 'x' FROM s)
SELECT TRIM(LEADING 'x' FROM s)
SELECT TRIM(TRAILING FROM s)
SELECT TRIM('x' FROM s)
SELECT TRIM(s, 'x', 'y')
SELECT CEIL(x)
SELECT CEIL(x TO DAY)
SELECT FLOOR(x)
SELECT FLOOR(x, 2)
SELECT ceiling(x)
SELECT ts AT TIME ZONE 'UTC'
SELECT ts AT TIME ZONE 'UTC' AT TIME ZONE zone
SELECT a COLLATE nocase
SELECT a COLLATE "C"
SELECT a COLLATE pg_catalog.default
SELECT a + b COLLATE nocase
SELECT (a + b) COLLATE nocase
SELECT f(x) COLLATE nocase
SELECT a = ANY (ARRAY[1, 2])
SELECT a = SOME (SELECT b FROM t)
SELECT a > ALL (SELECT b FROM t)
SELECT a + ANY (ARRAY[1])
SELECT a = ANY ($1)
SELECT ARRAY[1, 2, 3]
SELECT ARRAY[]
SELECT ARRAY[[1, 2], [3, 4]]
SELECT [1, 2]
SELECT []
SELECT a[1]
SELECT a[1][2]
SELECT a[1:2]
SELECT a[:2]
SELECT a[1:]
SELECT f(x)[1]
SELECT (a).b
SELECT f(x).y
SELECT count(*)
SELECT COUNT()
SELECT count(DISTINCT a)
SELECT count(ALL a)
SELECT sum(DISTINCT x) FILTER (WHERE x > 0)
SELECT COUNT(*) FILTER (WHERE x > 0)
SELECT COUNT(*) OVER ()
SELECT upper(DISTINCT x)
SELECT max(DISTINCT a, b)
SELECT SUM(*)
SELECT f(t.*)
SELECT f(s.t.*)
SELECT f(a => 1, b => 'x')
SELECT string_agg(x, ',' ORDER BY x)
SELECT array_agg(x ORDER BY y DESC LIMIT 3)
SELECT first_value(x IGNORE NULLS) OVER (ORDER BY t)
SELECT lag(x) RESPECT NULLS OVER (ORDER BY t)
SELECT lag(x) IGNORE NULLS OVER (ORDER BY t)
SELECT percentile_cont(0.5) WITHIN GROUP (ORDER BY x)
SELECT f(SELECT 1)
SELECT row_number() OVER (PARTITION BY a, b ORDER BY c DESC NULLS FIRST)
SELECT sum(x) OVER (ORDER BY t ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW)
SELECT sum(x) OVER (ORDER BY t RANGE BETWEEN 1 PRECEDING AND 1 FOLLOWING)
SELECT sum(x) OVER (ORDER BY t GROUPS 2 PRECEDING)
SELECT sum(x) OVER (ROWS UNBOUNDED FOLLOWING)
SELECT sum(x) OVER (w ORDER BY y)
SELECT sum(x) OVER w
SELECT nullif(a, b)
SELECT iif(c, 1, 2)
SELECT coalesce(a, b, 'c')
SELECT pg_catalog.lower(x)
SELECT "Quoted"(x)
SELECT left(s, 2)
SELECT replace(s, 'a', 'b')
SELECT CURRENT_TIMESTAMP
SELECT CURRENT_DATE
SELECT CURRENT_TIME
SELECT LOCALTIME
SELECT LOCALTIMESTAMP
SELECT CURRENT_TIMESTAMP(3)
SELECT now()
SELECT doc -> 'a' ->> 'b'
SELECT doc #> '{a,b}'
SELECT doc #>> '{a}'
SELECT doc @> '{}'
SELECT doc <@ '{}'
SELECT doc ? 'k'
SELECT doc ?| ARRAY['a', 'b']
SELECT doc ?& ARRAY['a']
SELECT doc #- '{a}'
SELECT doc @? '$.a'
SELECT doc @@ '$.a == 1'
SELECT doc @?_tz '$.a'
SELECT doc @? _TZ '$.a'
SELECT doc @@_tz '$.a'
SELECT doc @@ _tz '$.a'
SELECT doc @? _tzz
SELECT e <-> q
SELECT e <#> q
SELECT e < #> q
SELECT e <=> q
SELECT e <-> q < 0.5
SELECT a = b <#> c
SELECT a ~ 'x'
SELECT a ~* 'x'
SELECT a !~ 'x'
SELECT a !~* 'x'
SELECT a ~~ 'x'
SELECT a !~~ 'x'
SELECT a || b || c
SELECT a || -1
SELECT a !- b
SELECT a //  b
SELECT a XOR b
SELECT a DIV b
SELECT a & b
SELECT a | b
SELECT a # b
SELECT a << 2
SELECT a >> 2
SELECT a ^ b ^ c
SELECT a ## b
SELECT a && b
SELECT a ^@ 'x'
SELECT a == b
SELECT a != b
SELECT a <> b
SELECT -x::int
SELECT -(a + b)
SELECT NOT (a AND b)
SELECT (NOT a) = b
SELECT a = -b
SELECT a * -b
SELECT a - -b
-- Every pair of operators, to pin precedence and associativity.
SELECT a OR b OR c
SELECT a OR b AND c
SELECT a OR b = c
SELECT a OR b < c
SELECT a OR b <> c
SELECT a OR b + c
SELECT a OR b - c
SELECT a OR b * c
SELECT a OR b / c
SELECT a OR b % c
SELECT a OR b ^ c
SELECT a OR b || c
SELECT a OR b -> c
SELECT a OR b <-> c
SELECT a OR b <#> c
SELECT a OR b LIKE c
SELECT a OR b IS DISTINCT FROM c
SELECT a AND b OR c
SELECT a AND b AND c
SELECT a AND b = c
SELECT a AND b < c
SELECT a AND b <> c
SELECT a AND b + c
SELECT a AND b - c
SELECT a AND b * c
SELECT a AND b / c
SELECT a AND b % c
SELECT a AND b ^ c
SELECT a AND b || c
SELECT a AND b -> c
SELECT a AND b <-> c
SELECT a AND b <#> c
SELECT a AND b LIKE c
SELECT a AND b IS DISTINCT FROM c
SELECT a = b OR c
SELECT a = b AND c
SELECT a = b = c
SELECT a = b < c
SELECT a = b <> c
SELECT a = b + c
SELECT a = b - c
SELECT a = b * c
SELECT a = b / c
SELECT a = b % c
SELECT a = b ^ c
SELECT a = b || c
SELECT a = b -> c
SELECT a = b <-> c
SELECT a = b <#> c
SELECT a = b LIKE c
SELECT a = b IS DISTINCT FROM c
SELECT a < b OR c
SELECT a < b AND c
SELECT a < b = c
SELECT a < b < c
SELECT a < b <> c
SELECT a < b + c
SELECT a < b - c
SELECT a < b * c
SELECT a < b / c
SELECT a < b % c
SELECT a < b ^ c
SELECT a < b || c
SELECT a < b -> c
SELECT a < b <-> c
SELECT a < b <#> c
SELECT a < b LIKE c
SELECT a < b IS DISTINCT FROM c
SELECT a <> b OR c
SELECT a <> b AND c
SELECT a <> b = c
SELECT a <> b < c
SELECT a <> b <> c
SELECT a <> b + c
SELECT a <> b - c
SELECT a <> b * c
SELECT a <> b / c
SELECT a <> b % c
SELECT a <> b ^ c
SELECT a <> b || c
SELECT a <> b -> c
SELECT a <> b <-> c
SELECT a <> b <#> c
SELECT a <> b LIKE c
SELECT a <> b IS DISTINCT FROM c
SELECT a + b OR c
SELECT a + b AND c
SELECT a + b = c
SELECT a + b < c
SELECT a + b <> c
SELECT a + b + c
SELECT a + b - c
SELECT a + b * c
SELECT a + b / c
SELECT a + b % c
SELECT a + b ^ c
SELECT a + b || c
SELECT a + b -> c
SELECT a + b <-> c
SELECT a + b <#> c
SELECT a + b LIKE c
SELECT a + b IS DISTINCT FROM c
SELECT a - b OR c
SELECT a - b AND c
SELECT a - b = c
SELECT a - b < c
SELECT a - b <> c
SELECT a - b + c
SELECT a - b - c
SELECT a - b * c
SELECT a - b / c
SELECT a - b % c
SELECT a - b ^ c
SELECT a - b || c
SELECT a - b -> c
SELECT a - b <-> c
SELECT a - b <#> c
SELECT a - b LIKE c
SELECT a - b IS DISTINCT FROM c
SELECT a * b OR c
SELECT a * b AND c
SELECT a * b = c
SELECT a * b < c
SELECT a * b <> c
SELECT a * b + c
SELECT a * b - c
SELECT a * b * c
SELECT a * b / c
SELECT a * b % c
SELECT a * b ^ c
SELECT a * b || c
SELECT a * b -> c
SELECT a * b <-> c
SELECT a * b <#> c
SELECT a * b LIKE c
SELECT a * b IS DISTINCT FROM c
SELECT a / b OR c
SELECT a / b AND c
SELECT a / b = c
SELECT a / b < c
SELECT a / b <> c
SELECT a / b + c
SELECT a / b - c
SELECT a / b * c
SELECT a / b / c
SELECT a / b % c
SELECT a / b ^ c
SELECT a / b || c
SELECT a / b -> c
SELECT a / b <-> c
SELECT a / b <#> c
SELECT a / b LIKE c
SELECT a / b IS DISTINCT FROM c
SELECT a % b OR c
SELECT a % b AND c
SELECT a % b = c
SELECT a % b < c
SELECT a % b <> c
SELECT a % b + c
SELECT a % b - c
SELECT a % b * c
SELECT a % b / c
SELECT a % b % c
SELECT a % b ^ c
SELECT a % b || c
SELECT a % b -> c
SELECT a % b <-> c
SELECT a % b <#> c
SELECT a % b LIKE c
SELECT a % b IS DISTINCT FROM c
SELECT a ^ b OR c
SELECT a ^ b AND c
SELECT a ^ b = c
SELECT a ^ b < c
SELECT a ^ b <> c
SELECT a ^ b + c
SELECT a ^ b - c
SELECT a ^ b * c
SELECT a ^ b / c
SELECT a ^ b % c
SELECT a ^ b ^ c
SELECT a ^ b || c
SELECT a ^ b -> c
SELECT a ^ b <-> c
SELECT a ^ b <#> c
SELECT a ^ b LIKE c
SELECT a ^ b IS DISTINCT FROM c
SELECT a || b OR c
SELECT a || b AND c
SELECT a || b = c
SELECT a || b < c
SELECT a || b <> c
SELECT a || b + c
SELECT a || b - c
SELECT a || b * c
SELECT a || b / c
SELECT a || b % c
SELECT a || b ^ c
SELECT a || b || c
SELECT a || b -> c
SELECT a || b <-> c
SELECT a || b <#> c
SELECT a || b LIKE c
SELECT a || b IS DISTINCT FROM c
SELECT a -> b OR c
SELECT a -> b AND c
SELECT a -> b = c
SELECT a -> b < c
SELECT a -> b <> c
SELECT a -> b + c
SELECT a -> b - c
SELECT a -> b * c
SELECT a -> b / c
SELECT a -> b % c
SELECT a -> b ^ c
SELECT a -> b || c
SELECT a -> b -> c
SELECT a -> b <-> c
SELECT a -> b <#> c
SELECT a -> b LIKE c
SELECT a -> b IS DISTINCT FROM c
SELECT a <-> b OR c
SELECT a <-> b AND c
SELECT a <-> b = c
SELECT a <-> b < c
SELECT a <-> b <> c
SELECT a <-> b + c
SELECT a <-> b - c
SELECT a <-> b * c
SELECT a <-> b / c
SELECT a <-> b % c
SELECT a <-> b ^ c
SELECT a <-> b || c
SELECT a <-> b -> c
SELECT a <-> b <-> c
SELECT a <-> b <#> c
SELECT a <-> b LIKE c
SELECT a <-> b IS DISTINCT FROM c
SELECT a <#> b OR c
SELECT a <#> b AND c
SELECT a <#> b = c
SELECT a <#> b < c
SELECT a <#> b <> c
SELECT a <#> b + c
SELECT a <#> b - c
SELECT a <#> b * c
SELECT a <#> b / c
SELECT a <#> b % c
SELECT a <#> b ^ c
SELECT a <#> b || c
SELECT a <#> b -> c
SELECT a <#> b <-> c
SELECT a <#> b <#> c
SELECT a <#> b LIKE c
SELECT a <#> b IS DISTINCT FROM c
SELECT a LIKE b OR c
SELECT a LIKE b AND c
SELECT a LIKE b = c
SELECT a LIKE b < c
SELECT a LIKE b <> c
SELECT a LIKE b + c
SELECT a LIKE b - c
SELECT a LIKE b * c
SELECT a LIKE b / c
SELECT a LIKE b % c
SELECT a LIKE b ^ c
SELECT a LIKE b || c
SELECT a LIKE b -> c
SELECT a LIKE b <-> c
SELECT a LIKE b <#> c
SELECT a LIKE b LIKE c
SELECT a LIKE b IS DISTINCT FROM c
SELECT a IS DISTINCT FROM b OR c
SELECT a IS DISTINCT FROM b AND c
SELECT a IS DISTINCT FROM b = c
SELECT a IS DISTINCT FROM b < c
SELECT a IS DISTINCT FROM b <> c
SELECT a IS DISTINCT FROM b + c
SELECT a IS DISTINCT FROM b - c
SELECT a IS DISTINCT FROM b * c
SELECT a IS DISTINCT FROM b / c
SELECT a IS DISTINCT FROM b % c
SELECT a IS DISTINCT FROM b ^ c
SELECT a IS DISTINCT FROM b || c
SELECT a IS DISTINCT FROM b -> c
SELECT a IS DISTINCT FROM b <-> c
SELECT a IS DISTINCT FROM b <#> c
SELECT a IS DISTINCT FROM b LIKE c
SELECT a IS DISTINCT FROM b IS DISTINCT FROM c
